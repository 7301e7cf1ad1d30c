// Draws tracking-data-monitor's report from the data the monitor wrote into the page
// (#report-data): per source its figures, its channels over time, its intervals and its
// sequence events; with a truth file, the verdict. Charts are made as they come near the
// screen, so that a report of many sources opens quickly; drawAllCharts() makes them all.
"use strict";

(function () {
    const data = JSON.parse(document.getElementById("report-data").textContent);

    // The channels by what they measure, with each format's unit. The text format's values
    // carry no unit.
    const GROUPS = [
        { title: "Position", lanes: ["x", "y", "z"], unit: { freed: "m", opentrackio: "m" } },
        { title: "Rotation", lanes: ["pan", "tilt", "roll"], unit: { freed: "°", opentrackio: "°" } },
        { title: "Focal length", lanes: ["foclen"], unit: { opentrackio: "mm" } },
        { title: "Focus distance", lanes: ["focdist"], unit: { opentrackio: "mm" } },
        { title: "Aperture", lanes: ["aperture"], unit: {} },
        { title: "Distortion", lanes: ["k1", "k2"], unit: {} },
        { title: "Centre shift", lanes: ["cx", "cy"], unit: { opentrackio: "mm" } },
        { title: "Lens encoders", lanes: ["zoom", "focus", "iris"],
          unit: { freed: "counts", opentrackio: "0 to 1" } },
    ];
    // One colour per channel, the same on every chart.
    const PALETTE = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf",
                     "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#393b79", "#ad494a",
                     "#637939", "#843c39", "#7b4173", "#3182bd"];
    const laneColour = (name) => PALETTE[data.lanes.indexOf(name) % PALETTE.length];
    // How the lines of one chart differ beyond their colour, so that lines on top of one
    // another (y and z held at 0, tilt and roll alike) can be told apart: the first solid and
    // widest, drawn at the bottom; each next one dashed, narrower and above it, so that the
    // line under it shows through its gaps. The legend shows the same dashes.
    const LANE_DASHES = [[], [8, 4], [2, 3]];
    function laneStroke(i, count) {
        return { borderDash: LANE_DASHES[i % LANE_DASHES.length],
                 borderWidth: i === 0 ? 2.5 : i === 1 ? 1.75 : 1.25, order: count - 1 - i };
    }
    const EVENT_COLOURS = { lost: "#b3261e", reordered: "#ff7f0e", duplicated: "#1f77b4",
                            malformed: "#7b4173" };

    const EVENT_POINT_ROOM = 8;  // pixels: more than an event point's radius and border
    const charts = [];  // {canvas, make}: made when near the screen
    window.reportData = data;
    window.reportReady = false;

    function element(tag, attributes, ...children) {
        const node = document.createElement(tag);
        for (const [name, value] of Object.entries(attributes || {})) {
            node.setAttribute(name, value);
        }
        for (const child of children) {
            if (child !== null && child !== undefined) {
                node.append(child instanceof Node ? child : String(child));
            }
        }
        return node;
    }

    function number(value, decimals) {
        if (value === null || value === undefined) {
            return "–";
        }
        if (typeof value !== "number") {
            return String(value);
        }
        return decimals === undefined ? value.toLocaleString("en-US")
                                      : value.toLocaleString("en-US", {
                                            minimumFractionDigits: decimals,
                                            maximumFractionDigits: decimals });
    }

    function seconds(value) {
        return value >= 1 ? number(value, value >= 100 ? 0 : 2) + " s"
                          : number(value * 1000, 1) + " ms";
    }

    // [t, v, t, v, ...] as chart points.
    function points(flat) {
        const out = new Array(flat.length / 2);
        for (let i = 0; i < out.length; ++i) {
            out[i] = { x: flat[2 * i], y: flat[2 * i + 1] };
        }
        return out;
    }

    // Vertical lines at values of the x axis, each with a label.
    const markers = {
        id: "markers",
        afterDatasetsDraw(chart, _args, options) {
            const { ctx, chartArea, scales } = chart;
            for (const marker of options.lines || []) {
                const x = scales.x.getPixelForValue(marker.x);
                if (x < chartArea.left || x > chartArea.right) {
                    continue;
                }
                ctx.save();
                ctx.strokeStyle = "#1d2330";
                ctx.setLineDash([5, 4]);
                ctx.beginPath();
                ctx.moveTo(x, chartArea.top);
                ctx.lineTo(x, chartArea.bottom);
                ctx.stroke();
                ctx.setLineDash([]);
                ctx.fillStyle = "#1d2330";
                ctx.font = "12px system-ui, sans-serif";
                // Beside the line, on the side that has room for the label.
                const width = ctx.measureText(marker.label).width;
                const left = x + 4 + width <= chartArea.right ? x + 4 : Math.max(x - 4 - width,
                                                                                  chartArea.left);
                ctx.fillText(marker.label, left, chartArea.top + 12 + 14 * (marker.row || 0));
                ctx.restore();
            }
        },
    };

    // The latest time of a source's samples: its time axes end there, not at the next round
    // tick, so that the charts of a source line up.
    function sourceEnd(source) {
        let end = 0;
        for (const series of [...Object.values(source.lanes), source.intervals]) {
            const flat = series.points;
            if (flat.length >= 2) {
                end = Math.max(end, flat[flat.length - 2]);
            }
        }
        return end;
    }

    function seriesEnd(series) {
        return series.points.length >= 2 ? series.points[series.points.length - 2] : 0;
    }

    // Intervals and latencies in milliseconds mean something to the microsecond: finer, their
    // differences are the last digits of the numbers (a perfect stream's 41.708333 ms
    // intervals come as 41.708332 and 41.7083365, a sawtooth of 4 ns).
    const MS_RESOLUTION = { step: 0.001, text: "1 µs", span: 10 };

    // The points' values rounded to the resolution, and the y axis to draw them on: one that
    // spans at least `span` steps of it, centred on the values when they lie closer together.
    // Changes the points in place; returns the axis' unit text and its scale options.
    function resolvedAxis(pointLists, resolution) {
        let low = Infinity;
        let high = -Infinity;
        for (const list of pointLists) {
            for (const point of list) {
                if (point.y !== null) {
                    point.y = Math.round(point.y / resolution.step) * resolution.step;
                    low = Math.min(low, point.y);
                    high = Math.max(high, point.y);
                }
            }
        }
        const axis = { unit: "ms, to " + resolution.text, widened: false, scale: {} };
        if (low <= high && high - low < resolution.span * resolution.step) {
            const middle = Math.round((low + high) / 2 / resolution.step);
            const half = resolution.span / 2;
            axis.scale = { min: (middle - half) * resolution.step,
                           max: (middle + half) * resolution.step,
                           ticks: { stepSize: resolution.step } };
            axis.widened = resolution;
        }
        return axis;
    }

    function resolutionNote(axis, what) {
        return axis.widened
            ? " All " + what + " lie within " + axis.widened.text + " of each other: the axis " +
              "spans " + number(axis.widened.span) + " steps of " + axis.widened.text +
              ", as finer differences mean nothing."
            : "";
    }

    function timeOptions(xTitle, yTitle, end) {
        const options = baseOptions(xTitle, yTitle);
        options.scales.x.min = 0;
        if (end > 0) {
            options.scales.x.max = end;
        }
        return options;
    }

    function baseOptions(xTitle, yTitle, yType) {
        return {
            animation: false,
            parsing: false,
            normalized: true,
            responsive: true,
            maintainAspectRatio: false,
            interaction: { mode: "nearest", intersect: false, axis: "x" },
            elements: { point: { radius: 0 }, line: { borderWidth: 1.5 } },
            // The legend in the order of the datasets, whatever order they are drawn in.
            plugins: { legend: { position: "bottom",
                                 labels: { boxWidth: 14,
                                           sort: (a, b) => a.datasetIndex - b.datasetIndex } },
                       tooltip: { enabled: true } },
            scales: {
                x: { type: "linear", title: { display: true, text: xTitle } },
                y: { type: yType || "linear", title: { display: true, text: yTitle } },
            },
        };
    }

    // A chart panel: its title, the canvas the chart is made on when near the screen, a note.
    function chartPanel(id, title, note, make) {
        const canvas = element("canvas", { id: id, role: "img", "aria-label": title });
        charts.push({ canvas: canvas, make: make, made: false });
        return element("div", { class: "chart" }, element("h3", {}, title),
                       element("div", { class: "canvas" }, canvas),
                       note ? element("p", { class: "note" }, note) : null);
    }

    // Whether a column held more than the two points it is drawn with.
    function drawnNote(series, what) {
        return series.most_per_column > 2
            ? "Drawn from the lowest and the highest " + what + " in each column of " +
              seconds(series.column_s) + " (up to " + number(series.most_per_column) +
              " each), so that every spike shows."
            : "Every " + what + " drawn.";
    }

    // A fault figure is red where nothing says it was meant: with a truth file, the verdict
    // compares each count with what the sender did on purpose, and colours it there.
    function figure(name, value, key, bad) {
        const fault = bad && !data.verdict;
        return element("div", { class: "figure" }, element("span", { class: "name" }, name),
                       element("span", { class: "value" + (fault ? " bad" : ""),
                                         "data-figure": key }, value));
    }

    // "+37.000 s: TAI, as PTP counts (TAI−UTC 37 s today)": the offset and what it means.
    function timestampOffsetText(f) {
        const offset = (f.timestamp_offset_s >= 0 ? "+" : "−") +
                       number(Math.abs(f.timestamp_offset_s), 3) + " s";
        const today = f.tai_minus_utc_s === null ? "TAI−UTC not known here"
                                                 : "TAI−UTC " + f.tai_minus_utc_s + " s today";
        const meanings = { tai: "TAI, as PTP counts", utc: "UTC, not PTP's TAI" };
        const meaning = meanings[f.timestamp_timescale] ||
                        (f.tai_minus_utc_s === null ? "" : "neither UTC nor TAI");
        return offset + (meaning ? ": " + meaning : "") + " (" + today + ")";
    }

    // An object's members in a line: "fStop 2.8, distortion ×2, locked, not present, ptp {…}".
    function membersText(object) {
        return Object.entries(object).map(([key, value]) => {
            if (typeof value === "number") {
                return key + " " + number(value, 3);
            }
            if (typeof value === "boolean") {
                return value ? key : "not " + key;
            }
            if (typeof value === "string") {
                return key + " " + value;
            }
            if (Array.isArray(value)) {
                return key + " ×" + value.length;
            }
            return value === null ? key + " –" : key + " {" + membersText(value) + "}";
        }).join(", ");
    }

    // The line the page shows for one of the monitor's objects of what a sample says beyond
    // the channels.
    function detailsText(key, value) {
        if (key === "transforms") {
            return value.map((transform) => transform.id || "-").join(" > ");
        }
        if (key === "pose") {
            return ["x", "y", "z", "pan", "tilt", "roll"]
                .map((name) => name + " " + number(value[name], 3)).join("  ") +
                " (through " + value.through + ")";
        }
        if (key === "declared_rate") {
            const drift = value.measured_drift_ppm;
            return value.num + "/" + value.denom +
                   (drift === null ? "" : " (measured " + (drift >= 0 ? "+" : "−") +
                                          number(Math.abs(drift), 1) + " ppm from it)");
        }
        return membersText(value);
    }

    function figuresBlock(f) {
        const identity = f.identity || {};
        const rate = f.rate;
        const seq = f.sequence;
        const estimated = f.lost_estimated;
        const items = [
            figure("format", identity.format || "–", "format"),
        ];
        for (const [name, value] of Object.entries(identity)) {
            if (name !== "format") {
                items.push(figure(name.replace(/_/g, " "), value, "identity." + name));
            }
        }
        items.push(
            figure("nominal rate", rate ? (rate.nominal ? rate.nominal.text + " /s" : "none matched")
                                        : "–", "rate.nominal"),
            figure("measured rate", rate ? number(rate.measured_hz, 4) + " /s" : "–",
                   "rate.measured_hz"),
            figure("drift", rate && rate.drift_ppm !== null ? number(rate.drift_ppm, 1) + " ppm"
                                                            : "–", "rate.drift_ppm"),
            figure("samples", number(f.samples_total), "samples_total"),
            figure("datagrams", number(f.datagrams.total), "datagrams.total"));
        if (f.timestamp_offset_s !== undefined && f.timestamp_offset_s !== null) {
            items.push(figure("sampleTimestamp − receive time (UTC)",
                              timestampOffsetText(f), "timestamp_offset_s"));
        }
        // What an OpenTrackIO sample says beyond the channels, from the monitor's objects.
        for (const key of ["transforms", "pose", "lens", "synchronization", "timing",
                           "declared_rate"]) {
            if (f[key]) {
                items.push(figure(key === "declared_rate" ? "declared rate" : key,
                                  detailsText(key, f[key]), key));
            }
        }
        if (f.constants_total !== undefined) {
            items.push(figure("constants", number(f.constants_total), "constants_total"));
        }
        if (f.interval_ms) {
            items.push(figure("interval median / p99 / max",
                              [f.interval_ms.median, f.interval_ms.p99, f.interval_ms.max]
                                  .map((v) => number(v, 3)).join(" / ") + " ms",
                              "interval_ms"));
        }
        const phase = f.frame_phase;
        if (phase && phase.phase_ms) {
            items.push(figure("frame phase p1 / p50 / p99 at " + phase.frame_rate.text,
                              [phase.phase_ms.p1, phase.phase_ms.p50, phase.phase_ms.p99]
                                  .map((v) => number(v, 3)).join(" / ") + " ms of " +
                                  number(phase.frame_ms, 3), "frame_phase.phase_ms"),
                       figure("frames without a sample / with two or more",
                              number(phase.frames_without_sample) + " / " +
                                  number(phase.frames_with_two_or_more) + " of " +
                                  number(phase.frames), "frame_phase.frames"),
                       figure("receiver repeats / skipped (reading " +
                                  (phase.receiver_delay_ms > 0
                                      ? number(phase.receiver_delay_ms, 3) + " ms before the tick"
                                      : "at the tick") + ")",
                              number(phase.receiver_repeats) + " / " +
                                  number(phase.receiver_skipped), "frame_phase.receiver"));
        }
        if (f.jitter_ms) {
            items.push(figure("jitter p50 / p99 / max",
                              [f.jitter_ms.p50, f.jitter_ms.p99, f.jitter_ms.max]
                                  .map((v) => number(v, 3)).join(" / ") + " ms", "jitter_ms"));
        }
        if (seq) {
            items.push(figure("lost", number(seq.lost), "sequence.lost", seq.lost > 0),
                       figure("reordered", number(seq.reordered), "sequence.reordered",
                              seq.reordered > 0),
                       figure("duplicated", number(seq.repeats), "sequence.repeats",
                              seq.repeats > 0));
            if (seq.backwards_jumps > 0) {
                items.push(figure("started over", number(seq.backwards_jumps),
                                  "sequence.backwards_jumps", true));
            }
        }
        if (estimated) {
            items.push(figure("lost (estimated from arrivals)", number(estimated.lost),
                              "lost_estimated.lost", estimated.lost > 0),
                       figure("longest silence", number(estimated.longest_silence_ms, 1) + " ms",
                              "lost_estimated.longest_silence_ms"));
        }
        items.push(figure("malformed", number(f.malformed.count), "malformed.count",
                          f.malformed.count > 0));
        for (const [reason, count] of Object.entries(f.malformed.by_reason)) {
            items.push(figure("malformed: " + reason, number(count),
                              "malformed.by_reason." + reason, true));
        }
        return element("div", { class: "figures" }, ...items);
    }

    function channelCharts(source, index) {
        const format = (source.figures.identity || {}).format || "text";
        const panels = [];
        for (const group of GROUPS) {
            const present = group.lanes.filter((lane) => source.lanes[lane]);
            if (present.length === 0) {
                continue;
            }
            const unit = group.unit[format];
            const yTitle = unit ? group.title + " (" + unit + ")" : group.title + " (no unit)";
            const first = source.lanes[present[0]];
            panels.push(chartPanel(
                "chart-" + index + "-" + present.join("-"), group.title,
                drawnNote(first, "value"),
                () => {
                    const datasets = present.map((lane, i) => Object.assign({
                        label: lane, data: points(source.lanes[lane].points),
                        borderColor: laneColour(lane), backgroundColor: laneColour(lane) },
                        laneStroke(i, present.length)));
                    return { type: "line", data: { datasets: datasets },
                             options: timeOptions("time since the first datagram (s)", yTitle,
                                                  sourceEnd(source)) };
                }));
        }
        return panels;
    }

    function nominalInterval(figures) {
        const rate = figures.rate;
        return rate && rate.nominal ? 1000 * rate.nominal.den / rate.nominal.num : null;
    }

    function intervalCharts(source, index) {
        const panels = [];
        const nominal = nominalInterval(source.figures);
        const markerLines = nominal ? [{ x: nominal, label: "nominal " + number(nominal, 3) + " ms" }]
                                    : [];
        if (source.intervals.points.length > 0) {
            const data = points(source.intervals.points);
            const axis = resolvedAxis([data], MS_RESOLUTION);
            panels.push(chartPanel(
                "chart-" + index + "-intervals", "Intervals between samples over time",
                drawnNote(source.intervals, "interval") + resolutionNote(axis, "intervals"),
                () => {
                    const datasets = [{ label: "interval", data: data,
                                        borderColor: "#2557a7", backgroundColor: "#2557a7" }];
                    const options = timeOptions("time since the first datagram (s)",
                                                "interval (" + axis.unit + ")", sourceEnd(source));
                    Object.assign(options.scales.y, axis.scale);
                    return { type: "line", data: { datasets: datasets }, options: options };
                }));
        }
        const bins = source.histogram.bins;
        if (bins.length > 0) {
            const width = source.histogram.bin_ms;
            let total = 0;
            const counts = [];
            for (let i = 0; i < bins.length; i += 2) {
                counts.push({ lower: bins[i], count: bins[i + 1] });
                total += bins[i + 1];
            }
            // Up to three nominal intervals, or what 999 in 1000 intervals reach: the few
            // longer ones are named below rather than squeezing the rest into a corner.
            let seen = 0;
            let p999 = counts[counts.length - 1].lower + width;
            for (const bin of counts) {
                seen += bin.count;
                if (seen >= total * 0.999) {
                    p999 = bin.lower + width;
                    break;
                }
            }
            let shownTo = Math.max(p999, nominal ? nominal * 3 : 0);
            // About 200 bars across what is shown, in a step of 1, 2 or 5 times a power of ten.
            const wanted = Math.max(width, shownTo / 200);
            const power = Math.pow(10, Math.floor(Math.log10(wanted)));
            const barWidth = [1, 2, 5, 10].map((m) => m * power).find((w) => w >= wanted * 0.999);
            // To the end of the bar that holds the last interval shown, so that bar is whole.
            shownTo = Math.ceil(shownTo / barWidth - 1e-9) * barWidth;
            const bars = new Map();
            let beyondCount = 0;
            let longest = 0;
            for (const bin of counts) {
                longest = Math.max(longest, bin.lower + width);
                if (bin.lower >= shownTo) {
                    beyondCount += bin.count;
                    continue;
                }
                const bar = Math.floor(bin.lower / barWidth + 1e-9);
                bars.set(bar, (bars.get(bar) || 0) + bin.count);
            }
            const steps = [];
            const sorted = [...bars.keys()].sort((a, b) => a - b);
            sorted.forEach((bar, i) => {
                steps.push({ x: bar * barWidth, y: bars.get(bar) },
                           { x: (bar + 1) * barWidth, y: bars.get(bar) });
                if (sorted[i + 1] !== undefined && sorted[i + 1] > bar + 1) {
                    steps.push({ x: (bar + 1) * barWidth, y: null });
                }
            });
            // The intervals longer than what is shown stand as one bar of their own past a gap
            // at the right, so that the longest is seen and not only named; the axis is not to
            // scale there, and says so by having no ticks.
            const overflow = beyondCount > 0
                ? { from: shownTo * 1.04, to: shownTo * 1.1, count: beyondCount } : null;
            let note = number(total) + " intervals, in bars of " +
                       (barWidth >= 1 ? number(barWidth) + " ms" : number(barWidth * 1000) + " µs") +
                       ". The count axis starts below 1, so that a bar of one interval shows.";
            if (overflow) {
                note += " The bar at the right, past the gap and not to scale: the " +
                        number(beyondCount) + " longer than " + number(shownTo, 2) +
                        " ms, the longest " + number(longest, 2) + " ms.";
            }
            panels.push(chartPanel(
                "chart-" + index + "-histogram", "Intervals between samples", note,
                () => {
                    const options = baseOptions("interval (ms)", "samples (log scale)", "logarithmic");
                    options.plugins.markers = { lines: markerLines.slice() };
                    options.plugins.legend.display = false;
                    options.scales.x.min = 0;
                    options.scales.x.max = overflow ? overflow.to : shownTo;
                    options.scales.x.ticks = {
                        callback: (value) => (value <= shownTo ? number(value) : "") };
                    // Below 1, so that a count of 1 is a bar with height, not the axis itself.
                    options.scales.y.min = 0.5;
                    options.scales.y.ticks = {
                        callback: (value) => {
                            const power = Math.round(Math.log10(value));
                            return power >= 0 && Math.abs(value - Math.pow(10, power)) < 1e-9 * value
                                ? number(value) : "";
                        } };
                    const datasets = [{ label: "intervals", data: steps, spanGaps: false,
                                        borderColor: "#2557a7", fill: "start",
                                        backgroundColor: "rgba(37, 87, 167, 0.25)" }];
                    if (overflow) {
                        options.plugins.markers.lines.push({
                            x: overflow.from, row: 1,
                            label: number(overflow.count) + " longer, up to " +
                                   number(longest, 2) + " ms" });
                        datasets.push({ label: "longer", fill: "start",
                                        data: [{ x: overflow.from, y: overflow.count },
                                               { x: overflow.to, y: overflow.count }],
                                        borderColor: "#b35900",
                                        backgroundColor: "rgba(179, 89, 0, 0.35)" });
                    }
                    return { type: "line", data: { datasets: datasets }, options: options,
                             plugins: [markers] };
                }));
        }
        return panels;
    }

    function eventChart(source, index) {
        const events = source.events;
        const stride = events.kinds.length + 1;
        if (events.columns.length === 0) {
            return element("p", { class: "quiet" },
                           "No sample lost, reordered, duplicated or malformed.");
        }
        const datasets = events.kinds.map((kind, k) => {
            const list = [];
            for (let i = 0; i < events.columns.length; i += stride) {
                if (events.columns[i + 1 + k] > 0) {
                    list.push({ x: events.columns[i], y: events.columns[i + 1 + k] });
                }
            }
            // Not clipped at the chart's edge: a column at the run's end has its point there,
            // and the padding below leaves it room.
            return { label: kind, data: list, showLine: false, pointRadius: 3.5, clip: false,
                     pointStyle: ["rect", "triangle", "circle", "crossRot"][k],
                     borderColor: EVENT_COLOURS[kind], backgroundColor: EVENT_COLOURS[kind] };
        }).filter((dataset) => dataset.data.length > 0);
        return chartPanel(
            "chart-" + index + "-events", "Sequence events over time",
            "Each point counts the events in a column of " + seconds(events.column_s) +
                ". A sample counts as lost once the monitor gives up waiting for it, " +
                "up to a second after it was due.",
            () => {
                const end = Math.max(sourceEnd(source), ...datasets.map((d) => d.data[d.data.length - 1].x));
                const options = timeOptions("time since the first datagram (s)",
                                            "events per column", end);
                options.scales.y.beginAtZero = true;
                options.scales.y.grace = "10%";
                options.scales.y.ticks = { precision: 0 };
                options.layout = { padding: { right: EVENT_POINT_ROOM, top: EVENT_POINT_ROOM } };
                return { type: "scatter", data: { datasets: datasets }, options: options };
            });
    }

    // A panel with nothing to draw, saying why.
    function emptyPanel(what, title, text) {
        return element("div", { class: "chart empty", "data-frames": what },
                       element("h3", {}, title), element("p", { class: "nothing" }, text));
    }

    const FRAME_EVENT_COLOURS = ["#b3261e", "#1f77b4", "#ff7f0e", "#7b4173"];

    // With --frame-rate: where in the frame each sample arrived over time (a sender locked to
    // the ticks draws a level line, a free-running one a line that walks and wraps), the
    // phases of the whole run as a histogram, and the frames and reads that went wrong.
    function frameCharts(source, index) {
        const phase = source.figures.frame_phase;
        if (!phase) {
            return [];
        }
        const frameMs = phase.frame_ms;
        const rateText = phase.frame_rate.text;
        if (!source.frames || source.frames.phases.points.length === 0) {
            return [emptyPanel("empty", "Packets against frame ticks",
                               "No sample to place against the frame ticks of " + rateText + ".")];
        }
        const panels = [];
        const series = source.frames.phases;
        const delay = phase.receiver_delay_ms;
        const readsAt = ((frameMs - delay) % frameMs + frameMs) % frameMs;
        panels.push(chartPanel(
            "chart-" + index + "-frame-phase", "Packets against frame ticks",
            "How far into its frame of " + number(frameMs, 3) + " ms (" + rateText + ", ticks " +
                "on the SMPTE epoch, TAI) each sample arrived. A sender locked to the ticks " +
                "keeps one phase; a free-running one walks through the frame and wraps round. " +
                drawnNote(series, "phase") +
                (delay > 0 ? " The dashed line: the receiver reads " + number(delay, 3) +
                             " ms before each tick."
                           : " The receiver reads at the tick, phase 0."),
            () => {
                const data = points(series.points);
                const datasets = [{ label: "arrival", data: data, showLine: false,
                                    pointRadius: 1.5, borderColor: "#2557a7",
                                    backgroundColor: "#2557a7" }];
                const end = Math.max(sourceEnd(source), seriesEnd(series));
                if (delay > 0) {
                    datasets.push({ label: "receiver reads", data: [{ x: 0, y: readsAt },
                                                                    { x: end, y: readsAt }],
                                    showLine: true, pointRadius: 0, borderDash: [5, 4],
                                    borderColor: "#b35900", backgroundColor: "#b35900" });
                }
                const options = timeOptions("time since the first datagram (s)",
                                            "phase within the frame (ms)", end);
                options.scales.y.min = 0;
                options.scales.y.max = frameMs;
                return { type: "scatter", data: { datasets: datasets }, options: options };
            }));

        const binMs = frameMs / phase.histogram.length;
        const steps = [];
        phase.histogram.forEach((count, b) => {
            steps.push({ x: b * binMs, y: count }, { x: (b + 1) * binMs, y: count });
        });
        panels.push(chartPanel(
            "chart-" + index + "-frame-histogram", "Phase within the frame",
            number(phase.samples) + " samples of the whole run, in " + phase.histogram.length +
                " bins of " + number(binMs, 3) + " ms across the frame of " +
                number(frameMs, 3) + " ms.",
            () => {
                const options = baseOptions("phase within the frame (ms)", "samples");
                options.plugins.legend.display = false;
                options.scales.x.min = 0;
                options.scales.x.max = frameMs;
                options.scales.y.beginAtZero = true;
                options.scales.y.ticks = { precision: 0 };
                return { type: "line", data: { datasets: [{
                    label: "samples", data: steps, borderColor: "#2557a7", fill: "start",
                    backgroundColor: "rgba(37, 87, 167, 0.25)" }] }, options: options };
            }));

        const events = source.frames.events;
        const stride = events.kinds.length + 1;
        if (events.columns.length === 0) {
            panels.push(emptyPanel("no-events", "Frames and receiver reads that went wrong",
                                   "Every frame got one sample, and the receiver neither " +
                                   "repeated a sample nor skipped one."));
            return panels;
        }
        const datasets = events.kinds.map((kind, k) => {
            const list = [];
            for (let i = 0; i < events.columns.length; i += stride) {
                if (events.columns[i + 1 + k] > 0) {
                    list.push({ x: events.columns[i], y: events.columns[i + 1 + k] });
                }
            }
            return { label: kind, data: list, showLine: false, pointRadius: 3.5, clip: false,
                     pointStyle: ["rect", "triangle", "circle", "crossRot"][k],
                     borderColor: FRAME_EVENT_COLOURS[k], backgroundColor: FRAME_EVENT_COLOURS[k] };
        }).filter((dataset) => dataset.data.length > 0);
        panels.push(chartPanel(
            "chart-" + index + "-frame-events", "Frames and receiver reads that went wrong",
            "Each point counts in a column of " + seconds(events.column_s) + ": frames that " +
                "got no sample or two or more, and the receiver's reads that found nothing new " +
                "(it repeats a sample) or took one of several (the rest are skipped). Frames " +
                "without a sample count at the sample that ends them.",
            () => {
                const end = Math.max(sourceEnd(source),
                                     ...datasets.map((d) => d.data[d.data.length - 1].x));
                const options = timeOptions("time since the first datagram (s)",
                                            "per column", end);
                options.scales.y.beginAtZero = true;
                options.scales.y.grace = "10%";
                options.scales.y.ticks = { precision: 0 };
                options.layout = { padding: { right: EVENT_POINT_ROOM, top: EVENT_POINT_ROOM } };
                return { type: "scatter", data: { datasets: datasets }, options: options };
            }));
        return panels;
    }

    function sourceSection(source, index) {
        const section = element("section", { class: "source", id: "source-" + index });
        section.append(element("h2", {}, source.title), figuresBlock(source.figures));
        const charts = element("div", { class: "charts" }, ...channelCharts(source, index),
                               ...intervalCharts(source, index),
                               ...frameCharts(source, index));
        const events = eventChart(source, index);
        if (events.classList.contains("chart")) {
            charts.append(events);
            section.append(charts);
        } else {
            section.append(charts, events);
        }
        return section;
    }

    // A count beside the truth file's: plain when it is as the truth says; marked, but not as
    // a fault, when it is not, as the verdict fails on none of these counts (a live path loses
    // and delays too, and a delay shorter than the room for the sender's lateness goes
    // uncounted). Red is for what fails the verdict: the values that differ and the datagrams
    // missing beyond what the run allows.
    function countColour(truth, observed, attributes) {
        return truth === observed ? Object.assign({ class: "" }, attributes)
            : Object.assign({ class: "differs",
                              title: "not as the truth file says; the verdict fails on values, " +
                                     "unknown datagrams and missing ones, not on these counts" },
                          attributes);
    }

    // A stream's latency: the path's own (arrival − send, as the verdict measures it) and what
    // the sender added on purpose (send − due of the datagrams it delayed or held back), apart;
    // or in words where there is nothing to draw.
    function latencyPanel(stream, s, pathSeries, addedSeries) {
        const title = "Latency: " + stream.destination + " camera " + stream.camera;
        const path = pathSeries ? points(pathSeries.points) : [];
        const added = addedSeries ? points(addedSeries.points) : [];
        if (path.length === 0) {
            return element("div", { class: "chart empty", "data-latency": s },
                           element("h3", {}, title),
                           element("p", { class: "nothing" },
                                   "No latency to draw: no datagram of this stream arrived."));
        }
        const pathFlat = path.every((point) => point.y === path[0].y);
        const flatText = "The path's own latency is " +
                         (path[0].y === 0 ? "0" : number(path[0].y, 3)) + " ms throughout: " +
                         "every datagram arrived at the time it was sent" +
                         (path[0].y === 0 ? ", as in a capture the sender wrote itself " +
                                            "(--write), where no path lies between." : ".");
        if (pathFlat && added.length === 0) {
            return element("div", { class: "chart empty", "data-latency": s },
                           element("h3", {}, title), element("p", { class: "nothing" }, flatText));
        }
        const shown = pathFlat ? [] : path;
        const axis = resolvedAxis([shown, added], MS_RESOLUTION);
        let note = pathFlat ? flatText + " Drawn: the delays the sender added on purpose."
                            : drawnNote(pathSeries, "latency");
        note += added.length > 0
            ? " The delays the sender added on purpose to the datagrams it sent delayed or held " +
              "back (send − due, as its truth file says) stand apart from the path's own " +
              "(arrival − send)."
            : " The sender delayed none of its datagrams on purpose.";
        note += resolutionNote(axis, "latencies");
        const panel = chartPanel("chart-verdict-" + s, title, note, () => {
            const datasets = [];
            if (!pathFlat) {
                datasets.push({ label: "the path's own: arrival − send", data: shown,
                                borderColor: "#2557a7", backgroundColor: "#2557a7" });
            }
            if (added.length > 0) {
                datasets.push({ label: "added by the sender on purpose: send − due", data: added,
                                showLine: false, pointRadius: 2.5, pointStyle: "triangle",
                                borderColor: "#b35900", backgroundColor: "#b35900" });
            }
            const options = timeOptions("time since the first datagram was sent (s)",
                                        "latency (" + axis.unit + ")",
                                        Math.max(seriesEnd(pathSeries),
                                                 addedSeries ? seriesEnd(addedSeries) : 0));
            Object.assign(options.scales.y, axis.scale);
            return { type: "line", data: { datasets: datasets }, options: options };
        });
        panel.setAttribute("data-latency", s);
        return panel;
    }

    // Why the verdict failed, each reason that holds.
    function failedText(verdict) {
        const reasons = [];
        if (verdict.unknown > 0) {
            reasons.push(number(verdict.unknown) + " datagram(s) arrived that the truth file " +
                          "does not list");
        }
        const differing = verdict.streams.reduce((sum, stream) => sum + stream.differing, 0);
        if (differing > 0) {
            reasons.push(number(differing) + " arrived with other values");
        }
        const missing = verdict.streams.filter((stream) => stream.missing_failed)
            .reduce((sum, stream) => sum + stream.missing, 0);
        if (missing > 0) {
            reasons.push(number(missing) + " that the truth file lists as sent never arrived" +
                         (verdict.missing_allowed_share > 0
                             ? ", more than the " + number(100 * verdict.missing_allowed_share, 3) +
                               "% allowed"
                             : ""));
        }
        if (verdict.damage) {
            reasons.push("the capture is damaged: " + verdict.damage);
        }
        return "Failed: " + (reasons.join("; ") || "see the table") + ".";
    }

    // The value faults the truth file marks, per stream: each kind's samples and what the
    // monitor measured of it, then per channel they touch the ideal values beside those that
    // arrived, in one chart.
    function valueFaultSection(verdict) {
        const streams = verdict.streams.filter((stream) => stream.value_faults !== undefined);
        if (streams.length === 0) {
            return null;
        }
        const part = element("div", { class: "value-faults", id: "value-faults" },
                             element("h3", {}, "Value faults (made on purpose, not failures)"));
        const head = element("tr", {}, ...["stream", "value fault", "samples marked", "arrived",
                                           "arrived as sent", "measured"]
                                              .map((n) => element("th", {}, n)));
        const rows = [];
        verdict.streams.forEach((stream, s) => {
            for (const kind of stream.value_faults || []) {
                rows.push(element("tr", { "data-value-fault": s + "." + kind.kind },
                    element("td", {}, stream.destination + " camera " + stream.camera),
                    element("td", {}, kind.kind), element("td", {}, number(kind.marked)),
                    element("td", {}, number(kind.arrived)),
                    element("td", {}, number(kind.as_sent)),
                    element("td", { "data-figure": "verdict." + s + ".value_fault." + kind.kind },
                            kind.text)));
            }
        });
        part.append(element("table", { class: "value-fault-table" }, element("thead", {}, head),
                            element("tbody", {}, ...rows)));
        const panels = [];
        verdict.streams.forEach((stream, s) => {
            for (const trace of (verdict.value_fault_series || [])[s] || []) {
                const ideal = points(trace.ideal.points);
                const arrived = points(trace.arrived.points);
                const title = "Ideal and arrived " + trace.channel + ": " + stream.destination +
                              " camera " + stream.camera;
                const note = drawnNote(trace.ideal, "value") + " The ideal values are the " +
                             "camera model's, before the value faults; the arrived ones those " +
                             "that arrived as sent.";
                panels.push(chartPanel("chart-value-fault-" + s + "-" + trace.channel, title, note,
                    () => ({ type: "line",
                             data: { datasets: [
                                 Object.assign({ label: "ideal (the camera model)", data: ideal,
                                                 borderColor: "#7f7f7f",
                                                 backgroundColor: "#7f7f7f" }, laneStroke(0, 2)),
                                 Object.assign({ label: "arrived", data: arrived,
                                                 borderColor: laneColour(trace.channel),
                                                 backgroundColor: laneColour(trace.channel) },
                                               laneStroke(1, 2)),
                             ] },
                             options: timeOptions("time since the first datagram was sent (s)",
                                                  trace.channel,
                                                  Math.max(seriesEnd(trace.ideal),
                                                           seriesEnd(trace.arrived))) })));
            }
        });
        if (panels.length > 0) {
            part.append(element("div", { class: "charts" }, ...panels));
        }
        return part;
    }

    function verdictSection(verdict) {
        const section = element("section", { class: "verdict", id: "verdict" });
        section.append(element("h2", {}, "Verdict against the truth file"),
                       element("p", { class: verdict.failed ? "verdict-failed" : "verdict-passed",
                                      "data-figure": "verdict.failed" },
                               verdict.failed ? failedText(verdict)
                                              : "Every datagram that arrived is in the truth " +
                                                "file, with its values, and none is missing " +
                                                "beyond what the run allows."));
        const kinds = ["sent", "lost", "duplicated", "reordered", "corrupted", "delayed"];
        const head = element("tr", {}, element("th", {}, "stream"),
                             ...kinds.map((k) => element("th", {}, k + " (done / seen)")),
                             element("th", {}, "missing"),
                             element("th", {}, "differing"),
                             element("th", {}, "latency from send, p50 / p95 / p99 / max (ms)"),
                             element("th", {}, "from due (ms)"));
        const latencyText = (latency) => latency
            ? [latency.p50, latency.p95, latency.p99, latency.max].map((v) => number(v, 3))
                .join(" / ")
            : "–";
        const rows = verdict.streams.map((stream, s) => {
            const latency = stream.latency_ms;
            return element("tr", { "data-stream": s },
                element("td", {}, stream.destination + " camera " + stream.camera + " " +
                                  stream.format),
                ...kinds.map((k) => element("td", countColour(stream.truth[k], stream.observed[k],
                                                              { "data-figure": "verdict." + s + "." + k }),
                    number(stream.truth[k]) + " / " + number(stream.observed[k]))),
                element("td", { class: stream.missing_failed ? "bad" : "",
                                "data-figure": "verdict." + s + ".missing" },
                        stream.missing === undefined ? "–" : number(stream.missing)),
                element("td", { class: stream.differing > 0 ? "bad" : "" }, number(stream.differing)),
                element("td", {}, latencyText(latency)),
                element("td", {}, latencyText(stream.latency_from_due_ms)));
        });
        section.append(element("table", {}, element("thead", {}, head), element("tbody", {}, ...rows)));

        const panels = verdict.streams.map((stream, s) =>
            latencyPanel(stream, s, verdict.latency_series[s],
                         (verdict.added_delay_series || [])[s]));
        if (panels.length > 0) {
            section.append(element("div", { class: "charts" }, ...panels));
        }
        const valueFaults = valueFaultSection(verdict);
        if (valueFaults) {
            section.append(valueFaults);
        }

        section.append(element("h3", {}, "Differences (the first few)"));
        if (verdict.differences_first.length === 0) {
            section.append(element("p", { class: "quiet" }, "None."));
        } else {
            // Values in full, as the command line prints them: the shortest text that reads
            // back as the same number, so that a difference in the last bit shows.
            const full = (v) => v === undefined ? "" : v === null ? "none" : String(v);
            const diffHead = element("tr", {}, ...["destination", "camera", "due (s)", "sequence",
                                                   "field", "truth", "received"]
                                                       .map((n) => element("th", {}, n)));
            const diffRows = verdict.differences_first.map((d, i) => element("tr", {},
                element("td", {}, d.destination), element("td", {}, d.camera),
                element("td", { "data-figure": "verdict.differences." + i + ".due" }, d.due_s_text),
                element("td", {}, d.sequence === undefined ? "–" : d.sequence),
                element("td", {}, d.field === undefined ? "refused: " + d.refused : d.field),
                element("td", { "data-figure": "verdict.differences." + i + ".truth" }, full(d.truth)),
                element("td", { "data-figure": "verdict.differences." + i + ".received" },
                        full(d.received))));
            section.append(element("table", { class: "differences" }, element("thead", {}, diffHead),
                                   element("tbody", {}, ...diffRows)));
        }
        section.append(element("p", { "data-figure": "verdict.unknown" },
                               "Datagrams the truth file does not list: " + number(verdict.unknown)));
        return section;
    }

    function make(entry) {
        if (!entry.made) {
            entry.made = true;
            new Chart(entry.canvas, entry.make());
        }
    }

    const main = document.getElementById("report");
    main.append(element("h1", {}, "tracking-data-monitor report"),
                element("p", { class: "run" }, data.heading + " · " + seconds(data.elapsed_s) +
                        (data.final ? " · the whole run" : " · written during the run")));
    if (data.sources.length > 1 || data.verdict) {
        const items = data.sources.map((source, i) =>
            element("li", {}, element("a", { href: "#source-" + i }, source.title)));
        if (data.verdict) {
            items.push(element("li", {}, element("a", { href: "#verdict" }, "Verdict")));
        }
        main.append(element("nav", {}, element("ul", {}, ...items)));
    }
    if (data.sources.length === 0) {
        main.append(element("p", { class: "quiet" }, "No datagram arrived."));
    }
    data.sources.forEach((source, i) => main.append(sourceSection(source, i)));
    if (data.verdict) {
        main.append(verdictSection(data.verdict));
    }

    window.drawAllCharts = () => charts.forEach(make);
    const nearScreen = new IntersectionObserver((entries) => {
        for (const seen of entries) {
            if (seen.isIntersecting) {
                const entry = charts.find((c) => c.canvas === seen.target);
                nearScreen.unobserve(seen.target);
                make(entry);
            }
        }
    }, { rootMargin: "800px 0px" });
    // What the first screen shows is drawn at once; the rest as it comes near.
    for (const entry of charts) {
        if (entry.canvas.getBoundingClientRect().top < window.innerHeight + 800) {
            make(entry);
        } else {
            nearScreen.observe(entry.canvas);
        }
    }
    // Ready once the first frame has drawn what is on the screen.
    requestAnimationFrame(() => requestAnimationFrame(() => { window.reportReady = true; }));
})();
