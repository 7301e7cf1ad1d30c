#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DatagramReader.h"
#include "Reports.h"
#include "SourceStats.h"
#include "UdpListener.h"
#include "common/OptionValues.h"

// Listens on its ports, decodes every datagram, keeps figures per source, and writes them
// about once a second: as JSON lines, or as a table redrawn in place on a terminal and
// appended otherwise.
class Monitor : public QObject {
    Q_OBJECT
public:
    enum class Output { json, terminal_table, plain_table };

    // Reads every datagram in the format its first bytes say, or in `forced`.
    Monitor(Output output, std::optional<wire::Format> forced, QObject* parent = nullptr);

    // Starts listening on `endpoint`, a multicast group joined on the interface with address
    // `interface`, or says why it cannot.
    std::optional<std::string> listen(const Endpoint& endpoint, in_addr interface);

    // Takes in what is still waiting in the sockets and writes the last report.
    void finish();

    bool any_malformed() const;

private:
    void _on_datagram(const std::string& listen, std::string_view bytes, const std::string& source,
                      double time);
    void _report();
    std::string _table_header() const;

    Output _output;
    std::optional<wire::Format> _forced;
    // A reader per listener and source, for the OpenTrackIO samples each is putting together.
    std::map<std::pair<std::string, std::string>, DatagramReader> _readers;
    std::vector<std::unique_ptr<UdpListener>> _listeners;
    std::map<SourceKey, SourceStats> _sources;
    QElapsedTimer _clock;  // since the start, for the reports' times
    QTimer _timer;
};
