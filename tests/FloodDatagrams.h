#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "OpenTrackIoDatagrams.h"
#include "wire/freed/FreedStream.h"
#include "wire/opentrackio/OpenTrackIoStream.h"
#include "wire/text/TextStream.h"

// A hostile flood's datagrams, drawn from a seeded generator: every format as sent and
// mutated, random bytes, empty and largest datagrams, and OpenTrackIO segments that never
// complete. For the tests and benchmarks that flood a tool.

inline constexpr std::size_t largest_datagram = 65'507;

// Valid datagrams of every format to start from: samples with moving values from the
// encoders, cameras and sources of many numbers.
inline std::vector<std::string> valid_datagrams(std::mt19937_64& random) {
    std::vector<std::string> valid;
    wire::text::TextStream text;
    valid.push_back(text.constants(wire::Meaning::include).datagrams.front());
    std::vector<std::unique_ptr<wire::StreamEncoder>> encoders;
    encoders.push_back(std::make_unique<wire::text::TextStream>());
    for (std::uint8_t camera : {0, 1, 7, 200, 255}) {
        encoders.push_back(std::make_unique<wire::freed::FreedStream>(
            camera, wire::freed::mapping_of(wire::freed::default_profile), false));
    }
    for (const auto encoding :
         {wire::opentrackio::Encoding::json, wire::opentrackio::Encoding::cbor}) {
        wire::opentrackio::SourceSettings settings;
        settings.encoding = encoding;
        settings.seed = random();
        settings.source_number = std::uint32_t(random() % 200 + 1);
        encoders.push_back(std::make_unique<wire::opentrackio::OpenTrackIoStream>(settings));
    }
    for (auto& encoder : encoders) {
        for (std::uint64_t n = 0; n < 40; ++n) {
            wire::SampleInput input;
            for (double& value : input.values) {
                value = std::uniform_real_distribution<double>(-1000.0, 1000.0)(random);
            }
            input.index = n;
            input.due_realtime_ns = 1'765'868'400'000'000'000 + std::int64_t(n) * 20'000'000;
            for (std::string& datagram : encoder->sample(input, wire::Meaning::include).datagrams) {
                valid.push_back(std::move(datagram));
            }
        }
    }
    return valid;
}

inline std::string random_bytes(std::mt19937_64& random, std::size_t size) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = char(random());
    }
    return bytes;
}

// The next datagram of the flood.
inline std::string next_datagram(std::mt19937_64& random, const std::vector<std::string>& valid) {
    const int pick = int(random() % 1000);
    std::string datagram = valid[random() % valid.size()];
    if (pick < 400) {
        return datagram;  // as sent
    }
    if (pick < 650) {  // mutated: bytes flipped, cut short or grown
        switch (random() % 3) {
            case 0:
                for (int flips = int(random() % 3) + 1; flips > 0 && !datagram.empty(); --flips) {
                    char& byte = datagram[random() % datagram.size()];
                    byte = static_cast<char>(byte ^ (1 << (random() % 8)));
                }
                break;
            case 1:
                datagram.resize(random() % (datagram.size() + 1));
                break;
            default:
                datagram += random_bytes(random, random() % 16 + 1);
        }
        return datagram;
    }
    if (pick < 800) {
        return random_bytes(random, random() % 300 + 1);
    }
    if (pick < 850) {
        return {};
    }
    if (pick < 855) {
        return random_bytes(random, largest_datagram);
    }
    // A first segment of a sample whose other segments never come.
    return opentrackio_datagram(random_bytes(random, random() % 1000 + 1), 0x01,
                                std::uint16_t(random()), 0, false);
}
