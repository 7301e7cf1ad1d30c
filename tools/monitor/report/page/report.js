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
    const EVENT_COLOURS = { lost: "#b3261e", reordered: "#ff7f0e", duplicated: "#1f77b4",
                            malformed: "#7b4173" };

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
                ctx.fillText(marker.label, Math.min(x + 4, chartArea.right - 120), chartArea.top + 12);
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
            plugins: { legend: { position: "bottom", labels: { boxWidth: 14 } },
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

    function figure(name, value, key, bad) {
        return element("div", { class: "figure" }, element("span", { class: "name" }, name),
                       element("span", { class: "value" + (bad ? " bad" : ""),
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
        // What an OpenTrackIO sample says beyond the channels, as the monitor words it.
        for (const key of ["transforms", "lens", "synchronization"]) {
            if (f[key]) {
                items.push(figure(key, f[key], key));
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
                    const datasets = present.map((lane) => ({
                        label: lane, data: points(source.lanes[lane].points),
                        borderColor: laneColour(lane), backgroundColor: laneColour(lane) }));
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
            panels.push(chartPanel(
                "chart-" + index + "-intervals", "Intervals between samples over time",
                drawnNote(source.intervals, "interval"),
                () => {
                    const datasets = [{ label: "interval", data: points(source.intervals.points),
                                        borderColor: "#2557a7", backgroundColor: "#2557a7" }];
                    return { type: "line", data: { datasets: datasets },
                             options: timeOptions("time since the first datagram (s)",
                                                  "interval (ms)", sourceEnd(source)) };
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
            const shownTo = Math.max(p999, nominal ? nominal * 3 : 0);
            // About 200 bars across what is shown, in a step of 1, 2 or 5 times a power of ten.
            const wanted = Math.max(width, shownTo / 200);
            const power = Math.pow(10, Math.floor(Math.log10(wanted)));
            const barWidth = [1, 2, 5, 10].map((m) => m * power).find((w) => w >= wanted * 0.999);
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
            let note = number(total) + " intervals, in bars of " +
                       (barWidth >= 1 ? number(barWidth) + " ms" : number(barWidth * 1000) + " µs") + ".";
            if (beyondCount > 0) {
                note += " Not shown: " + number(beyondCount) + " longer than " +
                        number(shownTo, 2) + " ms, the longest " + number(longest, 2) + " ms.";
            }
            panels.push(chartPanel(
                "chart-" + index + "-histogram", "Intervals between samples", note,
                () => {
                    const options = baseOptions("interval (ms)", "samples (log scale)", "logarithmic");
                    options.plugins.markers = { lines: markerLines };
                    options.plugins.legend.display = false;
                    options.scales.x.min = 0;
                    options.scales.x.max = shownTo;
                    return {
                        type: "line",
                        data: { datasets: [{ label: "intervals", data: steps, spanGaps: false,
                                             borderColor: "#2557a7", fill: "start",
                                             backgroundColor: "rgba(37, 87, 167, 0.25)" }] },
                        options: options,
                        plugins: [markers],
                    };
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
            return { label: kind, data: list, showLine: false, pointRadius: 3.5,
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
                return { type: "scatter", data: { datasets: datasets }, options: options };
            });
    }

    function sourceSection(source, index) {
        const section = element("section", { class: "source", id: "source-" + index });
        section.append(element("h2", {}, source.title), figuresBlock(source.figures));
        const charts = element("div", { class: "charts" }, ...channelCharts(source, index),
                               ...intervalCharts(source, index));
        const events = eventChart(source, index);
        if (events.classList.contains("chart")) {
            charts.append(events);
            section.append(charts);
        } else {
            section.append(charts, events);
        }
        return section;
    }

    function verdictSection(verdict) {
        const section = element("section", { class: "verdict", id: "verdict" });
        section.append(element("h2", {}, "Verdict against the truth file"),
                       element("p", { class: verdict.failed ? "verdict-failed" : "verdict-passed",
                                      "data-figure": "verdict.failed" },
                               verdict.failed
                                   ? "Failed: datagrams arrived that the truth file does not list, or with other values."
                                   : "Every datagram that arrived is in the truth file, with its values."));
        const kinds = ["sent", "lost", "duplicated", "reordered", "corrupted", "delayed"];
        const head = element("tr", {}, element("th", {}, "stream"),
                             ...kinds.map((k) => element("th", {}, k + " (done / seen)")),
                             element("th", {}, "differing"),
                             element("th", {}, "latency p50 / p95 / p99 / max (ms)"));
        const rows = verdict.streams.map((stream, s) => {
            const latency = stream.latency_ms;
            return element("tr", { "data-stream": s },
                element("td", {}, stream.destination + " camera " + stream.camera + " " +
                                  stream.format),
                ...kinds.map((k) => element("td", {
                    class: stream.truth[k] !== stream.observed[k] ? "bad" : "",
                    "data-figure": "verdict." + s + "." + k },
                    number(stream.truth[k]) + " / " + number(stream.observed[k]))),
                element("td", { class: stream.differing > 0 ? "bad" : "" }, number(stream.differing)),
                element("td", {}, latency ? [latency.p50, latency.p95, latency.p99, latency.max]
                                                .map((v) => number(v, 3)).join(" / ") : "–"));
        });
        section.append(element("table", {}, element("thead", {}, head), element("tbody", {}, ...rows)));

        const panels = verdict.streams.map((stream, s) => {
            const series = verdict.latency_series[s];
            if (!series || series.points.length === 0) {
                return null;
            }
            return chartPanel("chart-verdict-" + s, "Latency: " + stream.destination + " camera " +
                              stream.camera,
                              drawnNote(series, "latency"),
                              () => {
                                  const datasets = [{ label: "latency", data: points(series.points),
                                                      borderColor: "#2557a7",
                                                      backgroundColor: "#2557a7" }];
                                  return { type: "line", data: { datasets: datasets },
                                           options: timeOptions(
                                               "time since the first datagram was sent (s)",
                                               "latency (ms)", seriesEnd(series)) };
                              });
        }).filter((panel) => panel !== null);
        if (panels.length > 0) {
            section.append(element("div", { class: "charts" }, ...panels));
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
