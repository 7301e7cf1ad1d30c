-- Wireshark dissector for OpenTrackIO over UDP: a 16-byte big-endian header, then the payload.
--
--   bytes 0-3    identifier "OTrk"
--   byte 4       reserved, 0
--   byte 5       payload encoding: 0x01 JSON, 0x02 CBOR
--   bytes 6-7    sequence number
--   bytes 8-11   offset of this segment in the whole payload
--   bytes 12-13  bit 15: last segment; bits 0-14: payload length of this segment
--   bytes 14-15  Fletcher-16 checksum over bytes 0-13 and the payload, both sums modulo 256
--                (version 1.0.0: modulo 255), sent as (sum2 << 8) | sum1
--
-- Registered on port 55555 and as a heuristic for UDP ("OTrk" first), so other ports work.
-- A whole payload in one segment goes on to Wireshark's own JSON or CBOR dissector. The
-- checksum is held to the version the payload claims in protocol.version when this datagram
-- carries it ([1,0,0] sums modulo 255, any other modulo 256); a segment that does not carry
-- it, or a payload that names none, is held to the version whose sum it is (1.0.1 when
-- neither). A bad checksum is an expert warning; one that is right only with modulus 255, as
-- version 1.0.0 computed it, while the payload claims another version is a warning of its
-- own. A malformed header is a warning too.

local opentrackio = Proto("opentrackio", "OpenTrackIO")

local header_length = 16
local identifier = "OTrk"
local last_segment_flag = 0x8000
local length_mask = 0x7FFF

local encodings = { [0x01] = "JSON", [0x02] = "CBOR" }
local payload_dissector_names = { [0x01] = "json", [0x02] = "cbor" }
local checksum_status_names = { [0] = "Bad", [1] = "Good" }

local fields = {
    identifier = ProtoField.string("opentrackio.identifier", "Identifier"),
    reserved = ProtoField.uint8("opentrackio.reserved", "Reserved", base.HEX),
    encoding = ProtoField.uint8("opentrackio.encoding", "Payload encoding", base.HEX, encodings),
    sequence = ProtoField.uint16("opentrackio.sequence", "Sequence number", base.DEC),
    segment_offset = ProtoField.uint32("opentrackio.segment_offset", "Segment offset", base.DEC),
    last_segment = ProtoField.bool("opentrackio.last_segment", "Last segment", 16, nil, last_segment_flag),
    payload_length = ProtoField.uint16("opentrackio.payload_length", "Payload length", base.DEC, nil, length_mask),
    checksum = ProtoField.uint16("opentrackio.checksum", "Checksum", base.HEX),
    checksum_calculated = ProtoField.uint16("opentrackio.checksum_calculated", "Calculated checksum", base.HEX),
    checksum_status = ProtoField.uint8("opentrackio.checksum_status", "Checksum status", base.DEC,
        checksum_status_names),
    protocol_version = ProtoField.string("opentrackio.protocol_version", "Read as version"),
    payload = ProtoField.bytes("opentrackio.payload", "Payload"),
}
opentrackio.fields = fields

local experts = {
    malformed = ProtoExpert.new("opentrackio.expert.malformed", "Malformed OpenTrackIO header",
        expert.group.MALFORMED, expert.severity.WARN),
    bad_checksum = ProtoExpert.new("opentrackio.expert.bad_checksum", "Bad checksum",
        expert.group.CHECKSUM, expert.severity.WARN),
    checksum_modulus_255 = ProtoExpert.new("opentrackio.expert.checksum_modulus_255",
        "Checksum computed with modulus 255 (OpenTrackIO 1.0.0)", expert.group.CHECKSUM, expert.severity.WARN),
    segment = ProtoExpert.new("opentrackio.expert.segment", "Segment of a larger payload, not reassembled",
        expert.group.REASSEMBLE, expert.severity.NOTE),
}
opentrackio.experts = experts

-- Fletcher-16 over the header's first 14 bytes and the payload, with sums modulo `modulus`.
local function fletcher16(tvb, payload_end, modulus)
    local sum1, sum2 = 0, 0
    local function add(offset)
        sum1 = (sum1 + tvb(offset, 1):uint()) % modulus
        sum2 = (sum2 + sum1) % modulus
    end
    for offset = 0, 13 do
        add(offset)
    end
    for offset = header_length, payload_end - 1 do
        add(offset)
    end
    return sum2 * 256 + sum1
end

-- The version protocol.version names, as "1.0.0", if the payload bytes of this datagram hold
-- it: the key "version" (no other key of a sample has that name) and an array of three
-- integers 0-9, in JSON text or in CBOR (a 7-byte text string, then 0x83 and three small
-- unsigned integers).
local function claimed_version(tvb, payload_end, encoding)
    if payload_end <= header_length then
        return nil
    end
    local bytes = tvb(header_length, payload_end - header_length):raw()
    if encoding == 0x01 then
        local major, minor, patch = bytes:match('"version"%s*:%s*%[%s*(%d)%s*,%s*(%d)%s*,%s*(%d)%s*%]')
        return major and (major .. "." .. minor .. "." .. patch)
    end
    local key = "\103version\131"
    local at = encoding == 0x02 and bytes:find(key, 1, true)
    if not at then
        return nil
    end
    local numbers = { bytes:byte(at + #key, at + #key + 2) }
    if #numbers ~= 3 or math.max(numbers[1], numbers[2], numbers[3]) > 9 then
        return nil
    end
    return table.concat(numbers, ".")
end

local function dissect(tvb, pinfo, tree)
    local length = tvb:len()
    pinfo.cols.protocol = "OpenTrackIO"
    local subtree = tree:add(opentrackio, tvb(0, length))
    if length < header_length then
        subtree:add_proto_expert_info(experts.malformed,
            string.format("The header is %d bytes; the datagram has %d", header_length, length))
        pinfo.cols.info = string.format("OpenTrackIO, %d bytes", length)
        return length
    end
    local identifier_item = subtree:add(fields.identifier, tvb(0, 4))
    if tvb(0, 4):string() ~= identifier then
        identifier_item:add_proto_expert_info(experts.malformed, "The identifier is not \"OTrk\"")
    end
    local reserved_item = subtree:add(fields.reserved, tvb(4, 1))
    if tvb(4, 1):uint() ~= 0 then
        reserved_item:add_proto_expert_info(experts.malformed,
            string.format("The reserved byte is 0x%02X, not 0", tvb(4, 1):uint()))
    end
    local encoding = tvb(5, 1):uint()
    local encoding_item = subtree:add(fields.encoding, tvb(5, 1))
    if encodings[encoding] == nil then
        encoding_item:add_proto_expert_info(experts.malformed,
            string.format("Unknown payload encoding 0x%02X", encoding))
    end
    local sequence = tvb(6, 2):uint()
    subtree:add(fields.sequence, tvb(6, 2))
    local segment_offset = tvb(8, 4):uint()
    subtree:add(fields.segment_offset, tvb(8, 4))
    local flags_and_length = tvb(12, 2):uint()
    local last = flags_and_length >= last_segment_flag
    local payload_length = flags_and_length % last_segment_flag
    subtree:add(fields.last_segment, tvb(12, 2))
    local length_item = subtree:add(fields.payload_length, tvb(12, 2))
    local available = length - header_length
    if payload_length ~= available then
        length_item:add_proto_expert_info(experts.malformed,
            string.format("The header gives %d payload bytes; the datagram has %d", payload_length, available))
    end
    local payload_end = header_length + math.min(payload_length, available)

    local received = tvb(14, 2):uint()
    local sums = { ["1.0.1"] = fletcher16(tvb, payload_end, 256), ["1.0.0"] = fletcher16(tvb, payload_end, 255) }
    local claimed = claimed_version(tvb, payload_end, encoding)
    local version = "1.0.1"
    if claimed == "1.0.0" or (claimed == nil and received ~= sums["1.0.1"] and received == sums["1.0.0"]) then
        version = "1.0.0"
    end
    local other = version == "1.0.1" and "1.0.0" or "1.0.1"
    local calculated = sums[version]
    local checksum_item = subtree:add(fields.checksum, tvb(14, 2))
    subtree:add(fields.checksum_calculated, tvb(14, 2), calculated):set_generated()
    subtree:add(fields.checksum_status, tvb(14, 2), received == calculated and 1 or 0):set_generated()
    subtree:add(fields.protocol_version, tvb(14, 2), version):set_generated()
    if received ~= calculated then
        if received == sums[other] and version == "1.0.1" then
            checksum_item:add_proto_expert_info(experts.checksum_modulus_255,
                string.format("Checksum 0x%04X is right only with modulus 255, as OpenTrackIO 1.0.0 computed it; "
                    .. "with modulus 256 it is 0x%04X", received, calculated))
        elseif received == sums[other] then
            checksum_item:add_proto_expert_info(experts.bad_checksum,
                string.format("Checksum 0x%04X is right only with modulus 256, but the payload claims 1.0.0; "
                    .. "with modulus 255 it is 0x%04X", received, calculated))
        else
            checksum_item:add_proto_expert_info(experts.bad_checksum,
                string.format("Bad checksum 0x%04X; the bytes give 0x%04X", received, calculated))
        end
    end

    pinfo.cols.info = string.format("OpenTrackIO %s  seq %d  offset %d%s  %d bytes",
        encodings[encoding] or "?", sequence, segment_offset, last and "  last" or "", payload_length)
    if payload_end > header_length then
        local payload = tvb(header_length, payload_end - header_length)
        subtree:add(fields.payload, payload)
        if segment_offset == 0 and last and payload_dissector_names[encoding] then
            Dissector.get(payload_dissector_names[encoding]):call(payload:tvb(), pinfo, tree)
        elseif not (segment_offset == 0 and last) then
            subtree:add_proto_expert_info(experts.segment)
        end
    end
    return length
end

opentrackio.dissector = dissect

-- Called directly rather than through opentrackio.dissector, which would add the protocol a second time.
local function heuristic(tvb, pinfo, tree)
    if tvb:len() < 4 or tvb(0, 4):string() ~= identifier then
        return false
    end
    dissect(tvb, pinfo, tree)
    return true
end

DissectorTable.get("udp.port"):add(55555, opentrackio)
opentrackio:register_heuristic("udp", heuristic)
