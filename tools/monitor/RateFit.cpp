#include "RateFit.h"

#include <algorithm>

namespace tools::monitor {

namespace {

// Points a block keeps at most: its periods, and room for repeats and late ones.
constexpr std::size_t max_block_points = 4 * RateFit::block_periods;

// Fits of the early blocks to themselves before their line is taken.
constexpr int early_refits = 3;

}  // namespace

void RateFit::Sums::add(Point point) {
    // Welford's update of the means and the co-moments: stable where the textbook sums of
    // squares would cancel.
    ++points;
    const double period_from_mean = point.period - mean_period;
    mean_period += period_from_mean / double(points);
    mean_arrival += (point.arrival - mean_arrival) / double(points);
    period_square_sum += period_from_mean * (point.period - mean_period);
    co_sum += period_from_mean * (point.arrival - mean_arrival);
}

std::optional<double> RateFit::Sums::slope() const {
    if (points < 2 || period_square_sum <= 0.0 || co_sum <= 0.0) {
        return std::nullopt;
    }
    return co_sum / period_square_sum;
}

std::optional<RateFit::Point> RateFit::earliest(const std::vector<Point>& points,
                                                double seconds_per_period) {
    if (points.empty()) {
        return std::nullopt;
    }
    return *std::min_element(points.begin(), points.end(), [seconds_per_period](Point a, Point b) {
        return a.arrival - a.period * seconds_per_period <
               b.arrival - b.period * seconds_per_period;
    });
}

RateFit::Sums RateFit::_with_early_blocks() const {
    const auto with_early = [this](double seconds_per_period) {
        Sums sums = _later;
        for (const std::vector<Point>& block : _early) {
            if (const std::optional<Point> point = earliest(block, seconds_per_period)) {
                sums.add(*point);
            }
        }
        return sums;
    };
    std::optional<double> seconds_per_period = _later.slope();
    if (!seconds_per_period) {
        // From the first and the latest early point, then from the line each choice makes.
        const std::vector<Point>& last = _early.back().empty() ? _early.front() : _early.back();
        if (_early.front().empty() || last.back().period <= _early.front().front().period) {
            return with_early(0.0);
        }
        seconds_per_period = (last.back().arrival - _early.front().front().arrival) /
                             (last.back().period - _early.front().front().period);
        for (int refit = 0; refit < early_refits; ++refit) {
            seconds_per_period =
                with_early(*seconds_per_period).slope().value_or(*seconds_per_period);
        }
    }
    return with_early(*seconds_per_period);
}

void RateFit::add(std::uint64_t period, double arrival) {
    if (_samples == 0) {
        _first_arrival = arrival;
    }
    ++_samples;
    const double since_first = arrival - _first_arrival;
    _latest_arrival = std::max(_latest_arrival, since_first);
    const Point point{double(period), since_first};
    const std::uint64_t block = period / block_periods;
    if (block < early_blocks) {
        if (_early[block].size() < max_block_points) {
            _early[block].push_back(point);
            _line = _with_early_blocks();
        }
        return;
    }
    if (block < _block) {
        return;  // late for a block already fitted: above the line anyway
    }
    if (block > _block) {
        if (const std::optional<Point> chosen =
                earliest(_block_points, _line.slope().value_or(0.0))) {
            _later.add(*chosen);
            _line = _with_early_blocks();
        }
        _block_points.clear();
        _block = block;
    }
    if (_block_points.size() < max_block_points) {
        _block_points.push_back(point);
    }
}

std::optional<double> RateFit::rate() const {
    Sums sums = _line;
    if (!sums.slope()) {
        // The current block only while there is no line without it: a block just begun may
        // hold no sample that came on time.
        if (const std::optional<Point> chosen = earliest(_block_points, 0.0)) {
            sums.add(*chosen);
        }
    }
    const std::optional<double> slope = sums.slope();
    if (!slope) {
        return std::nullopt;
    }
    return 1.0 / *slope;
}

}  // namespace tools::monitor
