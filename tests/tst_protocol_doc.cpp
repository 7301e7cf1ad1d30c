// The examples in docs/protocol.md against the encoder, so the document stays true to the bytes
// the program sends. The document is read at run time; an example it cannot read fails.
#include <QTest>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/text/Encoder.h"
#include "wire/text/NumberText.h"

namespace {

// A row of a table whose header starts "| Value | Number text |".
struct NumberExample {
    int line;
    std::string value;  // a C literal, or two joined by " + "
    std::string text;
};

// A fenced block marked `datagram`: which message, built from which frame, and its bytes.
struct DatagramExample {
    // The line of the opening fence, set when the block is entered. Every complaint about the
    // block, and its test row's name, points there rather than at the line inside it.
    int line;
    std::string message;
    std::string frame;
    // Only a parameters example takes a counter. An absent line leaves this empty.
    std::optional<std::string> counter;
    // Kept as text, so a malformed number fails its own test row instead of the reading of the
    // document.
    std::string length;
    std::string bytes;  // as written, with \0 for NUL
};

// What one pass over the document yields. Reading goes on after a bad row or line, so one run can
// report several mistakes.
struct ProtocolDoc {
    std::vector<NumberExample> numbers;
    std::vector<DatagramExample> datagrams;
    std::vector<std::string> errors;  // "line N: what is wrong"
};

constexpr std::string_view number_table_header = "| Value | Number text |";
constexpr std::string_view datagram_fence = "```datagram";
constexpr std::string_view fence = "```";

// Strips spaces only; tabs and other white space stay. Text that is empty or all spaces gives an
// empty string.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

// Cuts at every separator and trims each part. Empty parts are kept, so n separators always give n
// + 1 parts and a table cell keeps its position; empty text gives one empty part.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end = text.find(separator); end != std::string_view::npos;
         end = text.find(separator, start)) {
        parts.push_back(trimmed(text.substr(start, end - start)));
        start = end + 1;
    }
    parts.push_back(trimmed(text.substr(start)));
    return parts;
}

// The text inside one code span, or nothing if the cell is not exactly one code span.
std::optional<std::string> code_span(const std::string& cell) {
    // The closing backtick must be the first one found after the opening one, so a cell with two
    // spans, such as `a` or `b`, is refused. Two backticks alone pass as an empty span.
    if (cell.size() < 2 || cell.front() != '`' || cell.back() != '`' ||
        cell.find('`', 1) != cell.size() - 1) {
        return std::nullopt;
    }
    return cell.substr(1, cell.size() - 2);
}

std::string at_line(int line, const std::string& what) {
    return "line " + std::to_string(line) + ": " + what;
}

void read_number_row(ProtocolDoc& doc, int line, const std::string& row) {
    const std::vector<std::string> cells = split(row, '|');
    // A row "| a | b | c |" splits into "", "a", "b", "c", "".
    const auto value = cells.size() >= 4 ? code_span(cells[1]) : std::nullopt;
    // Four parts is the least a row with two cells and both outer bars gives: "", value, text, "".
    // Further columns are ignored.
    const auto text = cells.size() >= 4 ? code_span(cells[2]) : std::nullopt;
    if (!value || !text) {
        doc.errors.push_back(at_line(line, "number example is not `value` | `text`: " + row));
        return;
    }
    doc.numbers.push_back({line, *value, *text});
}

// Splits at the first ": ", so a later one stays part of the value. The value is not trimmed,
// because trailing spaces count in the bytes. A repeated key overwrites the earlier value.
void read_datagram_line(ProtocolDoc& doc, DatagramExample& example, const std::string& text) {
    const std::size_t colon = text.find(": ");
    const std::string key = text.substr(0, colon);
    const std::string value = colon == std::string::npos ? std::string() : text.substr(colon + 2);
    if (colon == std::string::npos) {
        doc.errors.push_back(at_line(example.line, "datagram line without \"key: \": " + text));
    } else if (key == "message") {
        example.message = value;
    } else if (key == "frame") {
        example.frame = value;
    } else if (key == "counter") {
        example.counter = value;
    } else if (key == "length") {
        example.length = value;
    } else if (key == "bytes") {
        example.bytes = value;
    } else {
        doc.errors.push_back(at_line(example.line, "unknown datagram key: " + key));
    }
}

// Walks the document line by line as a small state machine: plain text, inside a number table, or
// inside a datagram block. If the file cannot be opened, the result holds that one error and no
// examples.
ProtocolDoc read_protocol_doc() {
    ProtocolDoc doc;
    QFile file(QStringLiteral(PROTOCOL_DOC));
    if (!file.open(QIODevice::ReadOnly)) {
        doc.errors.push_back("cannot open " + file.fileName().toStdString());
        return doc;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    enum class Inside { text, number_table, datagram_block } inside = Inside::text;
    DatagramExample example{};
    for (int index = 0; index < lines.size(); ++index) {
        // Taken before the header case moves index on, and counted from 1 as editors do.
        const int line = index + 1;
        const std::string text = lines[index].toStdString();
        switch (inside) {
            case Inside::text:
                // Only the start of the header has to match, so a table may have more columns. The
                // datagram fence must match the whole line; other fences are passed over as text.
                if (text.rfind(number_table_header, 0) == 0) {
                    inside = Inside::number_table;
                    ++index;  // the separator row under the header
                } else if (text == datagram_fence) {
                    inside = Inside::datagram_block;
                    // Starts from a blank example, so a key missing from this block does not keep
                    // the value of the block before.
                    example = DatagramExample{};
                    example.line = line;
                }
                break;
            case Inside::number_table:
                if (text.rfind('|', 0) == 0) {
                    read_number_row(doc, line, text);
                } else {
                    // The first line without a leading bar ends the table and is not looked at
                    // again, so a datagram fence has to come at least one line later.
                    inside = Inside::text;
                }
                break;
            case Inside::datagram_block:
                if (text == fence) {
                    doc.datagrams.push_back(example);
                    inside = Inside::text;
                } else {
                    read_datagram_line(doc, example, text);
                }
                break;
        }
    }
    // An unclosed block was never added to the examples, so it needs an error here. A table may
    // simply end with the file.
    if (inside == Inside::datagram_block) {
        doc.errors.push_back(at_line(example.line, "datagram block is not closed"));
    }
    return doc;
}

// Reads a C literal as the compiler would: decimal, hexadecimal ("0x1p60"), nan or inf.
std::optional<double> read_literal(const std::string& literal) {
    const bool hex = literal.rfind("0x", 0) == 0;
    // std::from_chars takes no "0x" prefix even in hexadecimal format, so it is stepped over:
    // "0x1p60" is parsed as "1p60", which is 2 to the power 60.
    const char* first = literal.data() + (hex ? 2 : 0);
    const char* last = literal.data() + literal.size();
    double value = 0.0;
    const auto result = std::from_chars(first, last, value,
                                        hex ? std::chars_format::hex : std::chars_format::general);
    // The whole text has to be consumed, so "1.5x" is refused, and so is a number out of a
    // double's range. A negative hexadecimal literal is refused too: "-0x1" does not start with
    // "0x", and decimal parsing stops at the x.
    if (result.ec != std::errc() || result.ptr != last) {
        return std::nullopt;
    }
    return value;
}

// A sum is computed in double arithmetic, so "0.1 + 0.2" gives the double just above 0.3. The
// spaces around the plus keep "1e+5" a single literal. A third term is refused, since the right
// part must be one literal.
std::optional<double> read_value(const std::string& text) {
    const std::size_t plus = text.find(" + ");
    if (plus == std::string::npos) {
        return read_literal(text);
    }
    const auto left = read_literal(text.substr(0, plus));
    const auto right = read_literal(text.substr(plus + 3));
    if (!left || !right) {
        return std::nullopt;
    }
    return *left + *right;
}

// Decimal digits only: a sign, a space, an empty text or a value beyond 64 bits gives nothing.
std::optional<std::uint64_t> read_whole_number(const std::string& text) {
    std::uint64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The frame fields an example may name: the channels and the chip size.
std::optional<core::ChannelField> field_named(const std::string& name) {
    if (const auto channel = core::channel_named(name)) {
        return core::channels[*channel].field;
    }
    if (name == "chip_size_x") {
        return &core::TrackingFrame::chip_size_x;
    }
    if (name == "chip_size_y") {
        return &core::TrackingFrame::chip_size_y;
    }
    return std::nullopt;
}

// "record defaults", "all channels 0.0" and "name = value", joined by commas, applied in
// order to a frame that starts with the record defaults. Returns what it could not read.
std::optional<std::string> apply_frame(core::TrackingFrame& frame, const std::string& description) {
    // Order matters: "all channels 0.0, pan = 5" leaves pan at 5, while the reverse order sets it
    // back to 0. An empty description splits into one empty part, which is returned as unread, so
    // a block without a frame fails.
    for (const std::string& part : split(description, ',')) {
        if (part == "record defaults") {
            continue;
        }
        if (part == "all channels 0.0") {
            for (const core::Channel& channel : core::channels) {
                frame.*channel.field = 0.0;
            }
            continue;
        }
        const std::size_t equals = part.find(" = ");
        // Without " = " the whole part is looked up as a name, which does no harm because the
        // missing value alone makes the part unread.
        const auto field = field_named(part.substr(0, equals));
        const auto value =
            equals == std::string::npos ? std::nullopt : read_value(part.substr(equals + 3));
        if (!field || !value) {
            return part;
        }
        // The field is an optional pointer to member: the inner star takes the pointer out, and
        // the member access applies it to this frame.
        frame.** field = *value;
    }
    return std::nullopt;
}

// The bytes written with \0 for NUL; a backslash before anything else is a mistake.
std::optional<std::string> unescape(const std::string& written) {
    std::string bytes;
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (written[i] != '\\') {
            bytes += written[i];
        } else if (i + 1 < written.size() && written[i + 1] == '0') {
            bytes += '\0';
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

// The size is passed explicitly, since a QByteArray made from the pointer alone would stop at the
// first NUL.
QByteArray as_bytes(const std::string& text) { return QByteArray(text.data(), int(text.size())); }

QByteArray row_name(int line, const std::string& what) {
    return QByteArray::fromStdString(at_line(line, what));
}

}  // namespace

// Qt Test runs the slots in the order declared and calls each _data slot first to fill the rows of
// its test. The document is read afresh wherever it is needed, so the tests share no state.
class tst_ProtocolDoc : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void documentHasReadableExamples();
    void numberExample_data();
    void numberExample();
    void datagramExample_data();
    void datagramExample();
};

void tst_ProtocolDoc::documentHasReadableExamples() {
    const ProtocolDoc doc = read_protocol_doc();
    // All errors are printed before the check below fails, because a failed QVERIFY leaves the
    // function.
    for (const std::string& error : doc.errors) {
        qWarning("%s", error.c_str());
    }
    QVERIFY(doc.errors.empty());
    QVERIFY2(!doc.numbers.empty(), "no number text examples");
    int constants = 0;
    int parameters = 0;
    for (const DatagramExample& example : doc.datagrams) {
        // The comparison adds 1 or 0. Both counts must end above zero, so deleting the last
        // example of either message fails here instead of quietly testing less.
        constants += example.message == "constants";
        parameters += example.message == "parameters";
    }
    QVERIFY2(constants > 0, "no constants message example");
    QVERIFY2(parameters > 0, "no parameters message example");
}

void tst_ProtocolDoc::numberExample_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("text");
    const ProtocolDoc doc = read_protocol_doc();
    if (doc.numbers.empty()) {
        QSKIP("none found; documentHasReadableExamples fails");
    }
    for (const NumberExample& example : doc.numbers) {
        // The row name holds the document's line, so a failure leads straight to the example.
        QTest::newRow(row_name(example.line, example.value).constData())
            << QByteArray::fromStdString(example.value) << QByteArray::fromStdString(example.text);
    }
}

void tst_ProtocolDoc::numberExample() {
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, text);
    const auto number = read_value(value.toStdString());
    QVERIFY2(number, "the value is not a C literal");
    // Compares the exact text, so another spelling of the same number fails.
    QCOMPARE(as_bytes(wire::text::number_text(*number)), text);
}

void tst_ProtocolDoc::datagramExample_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("counter");  // empty: none given
    QTest::addColumn<QByteArray>("length");
    QTest::addColumn<QByteArray>("bytes");
    const ProtocolDoc doc = read_protocol_doc();
    if (doc.datagrams.empty()) {
        QSKIP("none found; documentHasReadableExamples fails");
    }
    for (const DatagramExample& example : doc.datagrams) {
        QTest::newRow(row_name(example.line, example.message).constData())
            << QByteArray::fromStdString(example.message)
            << QByteArray::fromStdString(example.frame)
            << QByteArray::fromStdString(example.counter.value_or(""))
            << QByteArray::fromStdString(example.length)
            << QByteArray::fromStdString(example.bytes);
    }
}

void tst_ProtocolDoc::datagramExample() {
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, counter);
    QFETCH(QByteArray, length);
    QFETCH(QByteArray, bytes);

    core::TrackingFrame sample;
    const auto unread = apply_frame(sample, frame.toStdString());
    QVERIFY2(!unread, ("cannot read the frame: " + unread.value_or("")).c_str());
    const auto expected = unescape(bytes.toStdString());
    QVERIFY2(expected, "the bytes have a backslash other than \\0");
    const auto expected_length = read_whole_number(length.toStdString());
    QVERIFY2(expected_length, "the length is not a whole number");
    // Checks the document against itself before the encoder is involved. The length counts bytes
    // after unescaping, so each \0 counts as one.
    QCOMPARE(expected->size(), std::size_t(*expected_length));

    std::string encoded;
    if (message == "constants") {
        QVERIFY2(counter.isEmpty(), "a constants message has no counter");
        encoded = wire::text::constants_message(sample.snapshot());
    } else {
        // Any message name other than the two known ones fails here.
        QCOMPARE(message, QByteArray("parameters"));
        const auto value = read_whole_number(counter.toStdString());
        QVERIFY2(value, "a parameters message needs a counter");
        core::FrameSnapshot snapshot = sample.snapshot();
        // The counter is set on the snapshot, not through the frame description. An empty counter
        // has already failed as not a whole number.
        snapshot.counter = *value;
        encoded = wire::text::parameters_message(snapshot);
    }
    QCOMPARE(as_bytes(encoded), as_bytes(*expected));
}

QTEST_GUILESS_MAIN(tst_ProtocolDoc)
#include "tst_protocol_doc.moc"
