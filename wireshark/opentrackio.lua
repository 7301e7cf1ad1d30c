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
--
-- Segments are put together here, as Wireshark 4.0 gives Lua no reassembly tables: per sender
-- address and port and sequence number, in any order, on the first pass over a capture. What
-- each frame did then is kept, so that it shows the same when dissected again, and learns
-- where its sample was completed. The frame whose segment completes a sample hands the whole
-- payload to the JSON or CBOR dissector. What is held for incomplete samples is bounded: a
-- sample is given up when it would be the 65th pending, when a sample 64 or more sequence
-- numbers later from the same sender completes, or when its segments disagree.

local opentrackio = Proto("opentrackio", "OpenTrackIO")

local header_length = 16
local identifier = "OTrk"
local last_segment_flag = 0x8000
local length_mask = 0x7FFF
local sequence_numbers = 0x10000

local encodings = { [0x01] = "JSON", [0x02] = "CBOR" }
local payload_dissector_names = { [0x01] = "json", [0x02] = "cbor" }
local checksum_status_names = { [0] = "Bad", [1] = "Good" }

-- The reassembly's bounds: at most max_pending_samples samples of at most max_sample_bytes
-- bytes in at most max_segments_per_sample segments are held at once; a sender's sample is
-- given up when one reorder_window or more sequence numbers after it completes, so that a
-- sample never joins segments of a later one that reused its number.
local max_pending_samples = 64
local max_sample_bytes = 1048576
local max_segments_per_sample = 2048
local reorder_window = 64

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
    reassembled_in = ProtoField.framenum("opentrackio.reassembled_in", "Reassembled in", base.NONE, frametype.NONE),
    duplicate_of = ProtoField.framenum("opentrackio.duplicate_of", "Duplicate of", base.NONE, frametype.NONE),
    segment_count = ProtoField.uint32("opentrackio.segment_count", "Segment count", base.DEC),
    segment_frame = ProtoField.framenum("opentrackio.segment_frame", "Segment in frame", base.NONE, frametype.NONE),
    reassembled_length = ProtoField.uint32("opentrackio.reassembled_length", "Reassembled length", base.DEC),
}
opentrackio.fields = fields

local experts = {
    malformed = ProtoExpert.new("opentrackio.expert.malformed", "Malformed OpenTrackIO header",
        expert.group.MALFORMED, expert.severity.WARN),
    bad_checksum = ProtoExpert.new("opentrackio.expert.bad_checksum", "Bad checksum",
        expert.group.CHECKSUM, expert.severity.WARN),
    checksum_modulus_255 = ProtoExpert.new("opentrackio.expert.checksum_modulus_255",
        "Checksum computed with modulus 255 (OpenTrackIO 1.0.0)", expert.group.CHECKSUM, expert.severity.WARN),
    segment = ProtoExpert.new("opentrackio.expert.segment", "Segment of a sample spread over several datagrams",
        expert.group.REASSEMBLE, expert.severity.NOTE),
    duplicate_segment = ProtoExpert.new("opentrackio.expert.duplicate_segment", "Duplicate segment",
        expert.group.REASSEMBLE, expert.severity.NOTE),
    incomplete_sample = ProtoExpert.new("opentrackio.expert.incomplete_sample",
        "Sample given up before it was complete", expert.group.REASSEMBLE, expert.severity.WARN),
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

-- The header's fields, each shown; a malformed one carries a warning. Returns the header's
-- values and whether every field is well formed.
local function show_header(tvb, subtree)
    local well_formed = true
    local function malformed(item, text)
        item:add_proto_expert_info(experts.malformed, text)
        well_formed = false
    end
    local identifier_item = subtree:add(fields.identifier, tvb(0, 4))
    if tvb(0, 4):string() ~= identifier then
        malformed(identifier_item, "The identifier is not \"OTrk\"")
    end
    local reserved_item = subtree:add(fields.reserved, tvb(4, 1))
    if tvb(4, 1):uint() ~= 0 then
        malformed(reserved_item, string.format("The reserved byte is 0x%02X, not 0", tvb(4, 1):uint()))
    end
    local flags_and_length = tvb(12, 2):uint()
    local header = {
        encoding = tvb(5, 1):uint(),
        sequence = tvb(6, 2):uint(),
        offset = tvb(8, 4):uint(),
        last = flags_and_length >= last_segment_flag,
        length = flags_and_length % last_segment_flag,
    }
    local encoding_item = subtree:add(fields.encoding, tvb(5, 1))
    if encodings[header.encoding] == nil then
        malformed(encoding_item, string.format("Unknown payload encoding 0x%02X", header.encoding))
    end
    subtree:add(fields.sequence, tvb(6, 2))
    subtree:add(fields.segment_offset, tvb(8, 4))
    subtree:add(fields.last_segment, tvb(12, 2))
    local length_item = subtree:add(fields.payload_length, tvb(12, 2))
    local available = tvb:len() - header_length
    if header.length ~= available then
        malformed(length_item, string.format("The header gives %d payload bytes; the datagram has %d",
            header.length, available))
    end
    header.payload_end = header_length + math.min(header.length, available)
    return header, well_formed
end

-- The checksum, held to the version the datagram claims or is summed as, with its warning if
-- it is wrong. Returns whether it is the sum of either version: the bytes came as sent.
local function show_checksum(tvb, subtree, header)
    local received = tvb(14, 2):uint()
    local sums = {
        ["1.0.1"] = fletcher16(tvb, header.payload_end, 256),
        ["1.0.0"] = fletcher16(tvb, header.payload_end, 255),
    }
    local claimed = claimed_version(tvb, header.payload_end, header.encoding)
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
    return received == sums["1.0.1"] or received == sums["1.0.0"]
end

-- Reassembly. A sample is a table: its key, sender and sequence number, encoding, segments
-- ({offset, bytes, last, frame}, sorted by offset once complete), bytes held, size (known once
-- its last segment came), and the frame it was reassembled in or given up in. `pending` and
-- `order` hold the samples still incomplete, by key and in the order they began; `finished`
-- the last sample under each key that was completed or given up, for its duplicates; `frames`
-- what each frame's segment did on the first pass. Wireshark starts it afresh before it reads
-- a capture, and before it dissects every frame again from the first pass on.
local state

function opentrackio.init()
    state = { pending = {}, order = {}, finished = {}, frames = {} }
end

local function sample_extent(sample)
    if sample.size then
        return string.format("%d of %d bytes", sample.held, sample.size)
    end
    return string.format("%d bytes and no last segment", sample.held)
end

-- Takes a sample out of the pending ones, where it is kept under its key for its duplicates.
local function retire(sample)
    state.pending[sample.key] = nil
    for index, pending in ipairs(state.order) do
        if pending == sample then
            table.remove(state.order, index)
            break
        end
    end
    state.finished[sample.key] = sample
end

-- `outcome` is the frame's: the warning goes there.
local function give_up(sample, number, reason, outcome)
    outcome.given_up[#outcome.given_up + 1] =
        string.format("Sample %d given up with %s: %s", sample.sequence, sample_extent(sample), reason)
    sample.given_up_in = number
    retire(sample)
end

local function begin_sample(key, sender, header, number, outcome)
    if #state.order == max_pending_samples then
        give_up(state.order[1], number, string.format("more than %d samples pending", max_pending_samples), outcome)
    end
    local sample = { key = key, sender = sender, sequence = header.sequence, encoding = header.encoding,
        segments = {}, held = 0 }
    state.pending[key] = sample
    state.order[#state.order + 1] = sample
    return sample
end

-- The frame of a segment the sample holds with the same offset, bytes and last flag.
local function duplicate_of(sample, segment)
    for _, held in ipairs(sample.segments) do
        if held.offset == segment.offset and held.last == segment.last and held.bytes == segment.bytes then
            return held.frame
        end
    end
    return nil
end

-- Why the segment cannot join the sample, or nil if it can.
local function conflict(sample, encoding, segment)
    local first, after = segment.offset, segment.offset + #segment.bytes
    local at = string.format("the segment at %d ", first)
    if encoding ~= sample.encoding then
        return at .. "names another encoding"
    elseif after > max_sample_bytes then
        return at .. string.format("ends beyond %d bytes", max_sample_bytes)
    elseif first == after and not segment.last then
        return at .. "is empty and not the last"
    elseif segment.last and sample.size and sample.size ~= after then
        return at .. string.format("ends the sample at %d, not %d", after, sample.size)
    elseif not segment.last and sample.size and after > sample.size then
        return at .. "reaches past the last segment"
    elseif #sample.segments == max_segments_per_sample then
        return string.format("more than %d segments", max_segments_per_sample)
    end
    for _, held in ipairs(sample.segments) do
        local held_after = held.offset + #held.bytes
        if segment.last and held_after > after then
            return at .. "is the last, but bytes after it came"
        elseif held.offset < after and first < held_after then
            return at .. "overlaps another"
        end
    end
    return nil
end

-- Gives up the sender's pending samples that `sample`, just completed, is a reorder window or
-- more ahead of (serially, up to half the sequence numbers ahead).
local function give_up_behind(sample, number, outcome)
    for index = #state.order, 1, -1 do
        local pending = state.order[index]
        local ahead = (sample.sequence - pending.sequence) % sequence_numbers
        if pending.sender == sample.sender and ahead >= reorder_window and ahead < sequence_numbers / 2 then
            give_up(pending, number, string.format("sample %d, %d later, completed", sample.sequence, ahead), outcome)
        end
    end
end

local function complete(sample, number, outcome)
    table.sort(sample.segments, function(a, b) return a.offset < b.offset end)
    sample.reassembled_in = number
    retire(sample)
    give_up_behind(sample, number, outcome)
end

-- What the segment of frame `number` does, on the first pass: its outcome has the sample, its
-- role ("held", "completes", "duplicate" or "refused"), the frame it repeats, and the
-- warnings of the samples it made give up.
local function add_segment(number, sender, header, bytes)
    local outcome = { given_up = {} }
    local key = sender .. " " .. header.sequence
    local segment = { offset = header.offset, bytes = bytes, last = header.last, frame = number }
    local known = { state.finished[key], state.pending[key] }
    for index = 1, 2 do
        local sample = known[index]
        local original = sample and duplicate_of(sample, segment)
        if original then
            outcome.role, outcome.sample, outcome.original = "duplicate", sample, original
            return outcome
        end
    end
    local sample = state.pending[key] or begin_sample(key, sender, header, number, outcome)
    outcome.sample = sample
    local reason = conflict(sample, header.encoding, segment)
    if reason then
        give_up(sample, number, reason, outcome)
        outcome.role = "refused"
        return outcome
    end
    sample.segments[#sample.segments + 1] = segment
    sample.held = sample.held + #bytes
    if segment.last then
        sample.size = segment.offset + #bytes
    end
    outcome.role = "held"
    if sample.size == sample.held then
        complete(sample, number, outcome)
        outcome.role = "completes"
    end
    return outcome
end

local function payload_of(sample)
    local parts = {}
    for index, segment in ipairs(sample.segments) do
        parts[index] = segment.bytes
    end
    return table.concat(parts)
end

-- The frame that completed a sample: where its segments came from, and the whole payload,
-- handed on in a data source of its own.
local function show_completed(sample, pinfo, tree, subtree)
    local payload = payload_of(sample)
    subtree:add(fields.segment_count, #sample.segments):set_generated()
    subtree:add(fields.reassembled_length, #payload):set_generated()
    for _, segment in ipairs(sample.segments) do
        subtree:add(fields.segment_frame, segment.frame)
            :append_text(string.format(" (%d bytes at %d)", #segment.bytes, segment.offset))
            :set_generated()
    end
    pinfo.cols.info:append(string.format("  [sample of %d bytes from %d segments]", #payload, #sample.segments))
    local whole = ByteArray.new(payload, true):tvb("Reassembled OpenTrackIO sample")
    Dissector.get(payload_dissector_names[sample.encoding]):call(whole, pinfo, tree)
end

-- Where a held segment's sample stands now: reassembled, given up or still incomplete.
local function show_fate(sample, subtree)
    local note
    if sample.reassembled_in then
        subtree:add(fields.reassembled_in, sample.reassembled_in):set_generated()
        note = string.format("Segment of sample %d, reassembled in frame %d", sample.sequence, sample.reassembled_in)
    elseif sample.given_up_in then
        note = string.format("Segment of sample %d, which was given up in frame %d", sample.sequence,
            sample.given_up_in)
    else
        note = string.format("Segment of sample %d, which is incomplete", sample.sequence)
    end
    subtree:add_proto_expert_info(experts.segment, note)
end

local function show_outcome(outcome, pinfo, tree, subtree)
    for _, warning in ipairs(outcome.given_up) do
        subtree:add_proto_expert_info(experts.incomplete_sample, warning)
    end
    local sample = outcome.sample
    if outcome.role == "completes" then
        show_completed(sample, pinfo, tree, subtree)
    elseif outcome.role == "held" then
        show_fate(sample, subtree)
    elseif outcome.role == "duplicate" then
        subtree:add(fields.duplicate_of, outcome.original):set_generated()
        subtree:add_proto_expert_info(experts.duplicate_segment,
            string.format("Duplicate of the segment in frame %d", outcome.original))
        if sample.reassembled_in then
            subtree:add(fields.reassembled_in, sample.reassembled_in):set_generated()
        end
    end
end

-- A segment of a sample spread over several datagrams. Only one whose header and checksum are
-- right joins its sample; the frame's outcome is made once, on the first pass.
local function reassemble(tvb, pinfo, tree, subtree, header, intact)
    if not intact then
        subtree:add_proto_expert_info(experts.segment, string.format(
            "Segment of sample %d, left out of the sample: its header or checksum is wrong", header.sequence))
        return
    end
    local outcome = state.frames[pinfo.number]
    if outcome == nil and not pinfo.visited then
        local sender = tostring(pinfo.src) .. ":" .. pinfo.src_port
        local bytes = tvb:raw(header_length, header.payload_end - header_length)
        outcome = add_segment(pinfo.number, sender, header, bytes)
        state.frames[pinfo.number] = outcome
    end
    if outcome then
        show_outcome(outcome, pinfo, tree, subtree)
    end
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
    local header, well_formed = show_header(tvb, subtree)
    local intact = show_checksum(tvb, subtree, header) and well_formed
    pinfo.cols.info = string.format("OpenTrackIO %s  seq %d  offset %d%s  %d bytes",
        encodings[header.encoding] or "?", header.sequence, header.offset, header.last and "  last" or "",
        header.length)
    local payload_bytes = header.payload_end - header_length
    if payload_bytes > 0 then
        subtree:add(fields.payload, tvb(header_length, payload_bytes))
    end
    if header.offset ~= 0 or not header.last then
        reassemble(tvb, pinfo, tree, subtree, header, intact)
    elseif payload_bytes > 0 and payload_dissector_names[header.encoding] then
        Dissector.get(payload_dissector_names[header.encoding]):call(tvb(header_length, payload_bytes):tvb(),
            pinfo, tree)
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
