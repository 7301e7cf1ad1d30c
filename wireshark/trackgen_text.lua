-- Wireshark dissector for the Tracking Data Generator's text format (docs/protocol.md):
-- "DMC01", NUL, the items separated by single spaces, NUL.
--
--   PA 1 x y z pan tilt roll foclen cx cy k1 k2 focdist aperture counter   (parameters)
--   CA 1920 1080 0 0 0 0 chip_size_x chip_size_y 0 0                       (constants)
--
-- Registered on the window's ports 60001-60008 and as a heuristic for UDP ("DMC01" and NUL
-- first), so streams on any port are found. Every item is shown; each thing the format does
-- not allow is an expert warning named like the program's own decoder names it: a bad
-- prefix, a missing NUL, bytes after it, an unknown type, an empty item, a wrong item count,
-- a fixed item that holds something else, a number or counter not written as the format
-- writes them. (Numbers are checked for their form; that their digits are the shortest that
-- read back is left to the program's decoder.)

local text = Proto("trackgen_text", "Tracking Data Generator text format")

local prefix = "DMC01\0"

local fields = {
    prefix = ProtoField.string("trackgen_text.prefix", "Prefix"),
    type = ProtoField.string("trackgen_text.type", "Message type"),
    fixed = ProtoField.string("trackgen_text.fixed", "Fixed item"),
    counter = ProtoField.uint64("trackgen_text.counter", "Message counter", base.DEC),
    chip_size_x = ProtoField.double("trackgen_text.chip_size_x", "Chip width"),
    chip_size_y = ProtoField.double("trackgen_text.chip_size_y", "Chip height"),
    item = ProtoField.string("trackgen_text.item", "Item"),
    trailing = ProtoField.bytes("trackgen_text.trailing", "Bytes after the final NUL"),
}

-- The parameters message's thirteen channels, in the message's order.
local channels = {
    { "x", "Camera position X" }, { "y", "Camera position Y" }, { "z", "Camera position Z" },
    { "pan", "Pan" }, { "tilt", "Tilt" }, { "roll", "Roll" },
    { "foclen", "Focal length" }, { "cx", "Centre shift X" }, { "cy", "Centre shift Y" },
    { "k1", "Coefficient k1" }, { "k2", "Coefficient k2" },
    { "focdist", "Focal distance" }, { "aperture", "Aperture" },
}
for _, channel in ipairs(channels) do
    fields[channel[1]] = ProtoField.double("trackgen_text." .. channel[1], channel[2])
end
text.fields = fields

local function expert_warning(reason, summary)
    return ProtoExpert.new("trackgen_text.expert." .. reason, summary, expert.group.MALFORMED,
        expert.severity.WARN)
end

local experts = {
    bad_prefix = expert_warning("bad_prefix", "Does not begin with \"DMC01\" and NUL"),
    missing_nul = expert_warning("missing_nul", "No NUL ends the message"),
    trailing_bytes = expert_warning("trailing_bytes", "Bytes after the NUL that ends the message"),
    unknown_type = expert_warning("unknown_type", "The first item is neither \"CA\" nor \"PA\""),
    bad_separator = expert_warning("bad_separator", "An empty item: a leading, trailing or doubled space"),
    wrong_item_count = expert_warning("wrong_item_count", "Too few or too many items for the type"),
    wrong_fixed_item = expert_warning("wrong_fixed_item", "A fixed item holds something else"),
    bad_number = expert_warning("bad_number", "Not a number text"),
    bad_counter = expert_warning("bad_counter", "Not a message counter"),
}
text.experts = experts

-- What each item of a message type is, from item 2 on: a fixed text, a channel, the chip
-- size or the counter.
local layouts = {
    PA = { { fixed = "1" } },
    CA = {
        { fixed = "1920" }, { fixed = "1080" }, { fixed = "0" }, { fixed = "0" }, { fixed = "0" },
        { fixed = "0" }, { number = fields.chip_size_x }, { number = fields.chip_size_y },
        { fixed = "0" }, { fixed = "0" },
    },
}
for _, channel in ipairs(channels) do
    table.insert(layouts.PA, { number = fields[channel[1]] })
end
table.insert(layouts.PA, { counter = true })

-- The value of a number text as the format writes it (positional with a point, or exponent
-- form, or nan, inf, -inf), or nil.
local function number_value(item)
    if item == "nan" then
        return 0 / 0
    elseif item == "inf" then
        return math.huge
    elseif item == "-inf" then
        return -math.huge
    end
    if item:match("^%-?0%.%d+$") or item:match("^%-?[1-9]%d*%.%d+$")
        or item:match("^%-?[1-9]e[%+%-]%d%d+$") or item:match("^%-?[1-9]%.%d+e[%+%-]%d%d+$") then
        return tonumber(item)
    end
    return nil
end

-- The counter's value as a UInt64: digits only, no leading zero, at most 2^64 - 1; or nil.
local max_counter = "18446744073709551615"
local function counter_value(item)
    if not (item == "0" or item:match("^[1-9]%d*$")) then
        return nil
    end
    if #item > #max_counter or (#item == #max_counter and item > max_counter) then
        return nil
    end
    local value = UInt64(0)
    for digit in item:gmatch("%d") do
        value = value * 10 + UInt64(tonumber(digit))
    end
    return value
end

-- The items between `first` and `last` (0-based byte offsets), split at each space:
-- { offset, length, text } each.
local function split_items(bytes, first, last)
    local items = {}
    local start = first
    for offset = first, last do
        if offset == last or bytes:byte(offset + 1) == 0x20 then
            items[#items + 1] = { offset = start, length = offset - start, text = bytes:sub(start + 1, offset) }
            start = offset + 1
        end
    end
    return items
end

local function dissect(tvb, pinfo, tree)
    local length = tvb:len()
    pinfo.cols.protocol = "TRACKGEN"
    local subtree = tree:add(text, tvb(0, length))
    local bytes = tvb:raw(0, length)
    if bytes:sub(1, #prefix) ~= prefix then
        subtree:add_proto_expert_info(experts.bad_prefix)
        pinfo.cols.info = "Text format, bad prefix"
        return length
    end
    subtree:add(fields.prefix, tvb(0, #prefix - 1))
    local nul = bytes:find("\0", #prefix + 1, true)
    local message_end = length
    if nul == nil then
        subtree:add_proto_expert_info(experts.missing_nul)
    else
        message_end = nul - 1
        if message_end + 1 < length then
            subtree:add(fields.trailing, tvb(message_end + 1, length - message_end - 1))
                :add_proto_expert_info(experts.trailing_bytes)
        end
    end

    local items = split_items(bytes, #prefix, message_end)
    local function range(item)
        -- An empty item has no bytes of its own; it is shown where it would be.
        return item.length > 0 and tvb(item.offset, item.length) or tvb(math.min(item.offset, length - 1), 1)
    end
    for _, item in ipairs(items) do
        if item.length == 0 then
            subtree:add_proto_expert_info(experts.bad_separator,
                string.format("An empty item at byte %d: a leading, trailing or doubled space", item.offset))
        end
    end

    local type_name = items[1].text
    subtree:add(fields.type, range(items[1]))
    local layout = layouts[type_name]
    if layout == nil then
        subtree:add_proto_expert_info(experts.unknown_type,
            string.format("Unknown message type \"%s\"", type_name))
        pinfo.cols.info = "Text format, unknown type"
        return length
    end
    if #items ~= #layout + 1 then
        subtree:add_proto_expert_info(experts.wrong_item_count,
            string.format("%s has %d items; this message has %d", type_name, #layout + 1, #items))
    end
    local counter_text = nil
    for index = 2, #items do
        local item = items[index]
        local place = layout[index - 1]
        if place == nil then
            subtree:add(fields.item, range(item), item.text)
        elseif place.fixed then
            local item_tree = subtree:add(fields.fixed, range(item), item.text)
            if item.text ~= place.fixed then
                item_tree:add_proto_expert_info(experts.wrong_fixed_item,
                    string.format("Item %d is always \"%s\", not \"%s\"", index, place.fixed, item.text))
            end
        elseif place.number then
            local value = number_value(item.text)
            if value == nil then
                subtree:add(fields.item, range(item), item.text):add_proto_expert_info(experts.bad_number,
                    string.format("Item %d, \"%s\", is not a number text", index, item.text))
            else
                subtree:add(place.number, range(item), value)
            end
        else
            local value = counter_value(item.text)
            if value == nil then
                subtree:add(fields.item, range(item), item.text):add_proto_expert_info(experts.bad_counter,
                    string.format("Item %d, \"%s\", is not a message counter", index, item.text))
            else
                subtree:add(fields.counter, range(item), value)
                counter_text = item.text
            end
        end
    end
    if type_name == "PA" then
        pinfo.cols.info = "PA parameters, counter " .. (counter_text or "?")
    else
        pinfo.cols.info = "CA constants"
    end
    return length
end

text.dissector = dissect

-- Called directly rather than through text.dissector, which would add the protocol a second time.
local function heuristic(tvb, pinfo, tree)
    if tvb:len() < #prefix or tvb:raw(0, #prefix) ~= prefix then
        return false
    end
    dissect(tvb, pinfo, tree)
    return true
end

local udp_ports = DissectorTable.get("udp.port")
for port = 60001, 60008 do
    udp_ports:add(port, text)
end
text:register_heuristic("udp", heuristic)
