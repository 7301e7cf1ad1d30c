-- Wireshark dissector for FreeD D1 camera tracking messages: 29 bytes, big-endian.
--
--   byte 0      message type, 0xD1
--   byte 1      camera ID
--   bytes 2-10  pan, tilt, roll: signed 24-bit, 1/32768 degree
--   bytes 11-19 X, Y, Z: signed 24-bit, 1/64 mm
--   bytes 20-25 zoom, focus: unsigned 24-bit raw encoder counts
--   bytes 26-27 spare, left to the sender
--   byte 28     checksum: 0x40 minus the sum of bytes 0-27, modulo 256
--
-- Registered on the usual FreeD ports and as a heuristic for UDP (29 bytes starting with 0xD1),
-- so a stream on any other port is found too. Angles are shown in degrees and positions in
-- metres, each beside its raw value; a wrong length, another message type or a bad checksum
-- is an expert warning.

local freed = Proto("freed", "FreeD camera tracking (D1)")

local message_length = 29
local d1 = 0xD1

local checksum_status_names = { [0] = "Bad", [1] = "Good" }

local fields = {
    type = ProtoField.uint8("freed.type", "Message type", base.HEX, { [d1] = "D1 (camera position and orientation)" }),
    camera_id = ProtoField.uint8("freed.camera_id", "Camera ID", base.DEC),
    pan = ProtoField.double("freed.pan", "Pan (degrees)"),
    pan_raw = ProtoField.int24("freed.pan_raw", "Pan, raw (1/32768 degree)", base.DEC),
    tilt = ProtoField.double("freed.tilt", "Tilt (degrees)"),
    tilt_raw = ProtoField.int24("freed.tilt_raw", "Tilt, raw (1/32768 degree)", base.DEC),
    roll = ProtoField.double("freed.roll", "Roll (degrees)"),
    roll_raw = ProtoField.int24("freed.roll_raw", "Roll, raw (1/32768 degree)", base.DEC),
    x = ProtoField.double("freed.x", "X (metres)"),
    x_raw = ProtoField.int24("freed.x_raw", "X, raw (1/64 mm)", base.DEC),
    y = ProtoField.double("freed.y", "Y (metres)"),
    y_raw = ProtoField.int24("freed.y_raw", "Y, raw (1/64 mm)", base.DEC),
    z = ProtoField.double("freed.z", "Z (metres)"),
    z_raw = ProtoField.int24("freed.z_raw", "Z, raw (1/64 mm)", base.DEC),
    zoom = ProtoField.uint24("freed.zoom", "Zoom (raw count)", base.DEC),
    focus = ProtoField.uint24("freed.focus", "Focus (raw count)", base.DEC),
    spare = ProtoField.uint16("freed.spare", "Spare", base.HEX),
    checksum = ProtoField.uint8("freed.checksum", "Checksum", base.HEX),
    checksum_calculated = ProtoField.uint8("freed.checksum_calculated", "Calculated checksum", base.HEX),
    checksum_status = ProtoField.uint8("freed.checksum_status", "Checksum status", base.DEC, checksum_status_names),
}
freed.fields = fields

local experts = {
    wrong_length = ProtoExpert.new("freed.expert.wrong_length", "Wrong length for a FreeD D1 message",
        expert.group.MALFORMED, expert.severity.WARN),
    wrong_type = ProtoExpert.new("freed.expert.wrong_type", "Not a D1 message",
        expert.group.MALFORMED, expert.severity.WARN),
    bad_checksum = ProtoExpert.new("freed.expert.bad_checksum", "Bad checksum",
        expert.group.CHECKSUM, expert.severity.WARN),
}
freed.experts = experts

-- The three angles and the three positions: byte offset, fields, raw units per shown unit.
local units_per_degree = 32768
local units_per_metre = 64 * 1000
local signed_values = {
    { offset = 2, value = fields.pan, raw = fields.pan_raw, scale = units_per_degree },
    { offset = 5, value = fields.tilt, raw = fields.tilt_raw, scale = units_per_degree },
    { offset = 8, value = fields.roll, raw = fields.roll_raw, scale = units_per_degree },
    { offset = 11, value = fields.x, raw = fields.x_raw, scale = units_per_metre },
    { offset = 14, value = fields.y, raw = fields.y_raw, scale = units_per_metre },
    { offset = 17, value = fields.z, raw = fields.z_raw, scale = units_per_metre },
}

-- Two's complement: 0x800000 is -8388608, 0xFFFFFF is -1.
local function signed24(range)
    local value = range:uint()
    if value >= 0x800000 then
        value = value - 0x1000000
    end
    return value
end

local function dissect(tvb, pinfo, tree)
    local length = tvb:len()
    pinfo.cols.protocol = "FreeD"
    local subtree = tree:add(freed, tvb(0, length))
    if length ~= message_length then
        subtree:add_proto_expert_info(experts.wrong_length,
            string.format("A FreeD D1 message is %d bytes; this one is %d", message_length, length))
    end
    if length == 0 then
        return 0
    end
    local type_item = subtree:add(fields.type, tvb(0, 1))
    if tvb(0, 1):uint() ~= d1 then
        type_item:add_proto_expert_info(experts.wrong_type,
            string.format("Message type 0x%02X is not D1", tvb(0, 1):uint()))
    end
    -- Every field the bytes hold, also in a message cut short.
    local function fits(offset, size)
        return offset + size <= length
    end
    if fits(1, 1) then
        subtree:add(fields.camera_id, tvb(1, 1))
    end
    local shown = {}
    for _, entry in ipairs(signed_values) do
        if fits(entry.offset, 3) then
            local range = tvb(entry.offset, 3)
            local raw = signed24(range)
            subtree:add(entry.value, range, raw / entry.scale)
            subtree:add(entry.raw, range, raw)
            shown[#shown + 1] = raw / entry.scale
        end
    end
    if fits(20, 3) then
        subtree:add(fields.zoom, tvb(20, 3))
    end
    if fits(23, 3) then
        subtree:add(fields.focus, tvb(23, 3))
    end
    if fits(26, 2) then
        subtree:add(fields.spare, tvb(26, 2))
    end
    if fits(28, 1) then
        local sum = 0
        for i = 0, 27 do
            sum = sum + tvb(i, 1):uint()
        end
        local calculated = (0x40 - sum) % 256
        local received = tvb(28, 1):uint()
        local checksum_item = subtree:add(fields.checksum, tvb(28, 1))
        subtree:add(fields.checksum_calculated, tvb(28, 1), calculated):set_generated()
        local good = received == calculated
        subtree:add(fields.checksum_status, tvb(28, 1), good and 1 or 0):set_generated()
        if not good then
            checksum_item:add_proto_expert_info(experts.bad_checksum,
                string.format("Bad checksum 0x%02X; the bytes give 0x%02X", received, calculated))
        end
    end
    if #shown == #signed_values then
        pinfo.cols.info = string.format("D1 camera %d  pan %g°  tilt %g°  roll %g°  x %g m  y %g m  z %g m",
            tvb(1, 1):uint(), shown[1], shown[2], shown[3], shown[4], shown[5], shown[6])
    else
        pinfo.cols.info = string.format("FreeD, %d bytes", length)
    end
    return length
end

freed.dissector = dissect

-- Called directly rather than through freed.dissector, which would add the protocol a second time.
local function heuristic(tvb, pinfo, tree)
    if tvb:len() ~= message_length or tvb(0, 1):uint() ~= d1 then
        return false
    end
    dissect(tvb, pinfo, tree)
    return true
end

local udp_ports = DissectorTable.get("udp.port")
for _, port in ipairs({ 40000, 1111, 52380, 8001, 6301 }) do
    udp_ports:add(port, freed)
end
freed:register_heuristic("udp", heuristic)
