#pragma once

#include <QString>
#include <QtGlobal>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/TruthColumns.h"

// The truth file that tracking-data-send writes with --truth, read back for tests.

// The fields of one CSV line, as the tools read them; a line with a quote left open is no row.
inline std::vector<std::string> csv_fields(const std::string& line) {
    std::vector<std::string> fields;
    if (!tools::split_csv_line(line, fields)) {
        qFatal("truth line with a quote left open: %s", line.c_str());
    }
    return fields;
}

// Truth rows as maps from column to text.
inline std::vector<std::map<std::string, std::string>> truth_rows(const QString& path) {
    std::ifstream file(path.toStdString());
    std::string line;
    std::getline(file, line);
    const std::vector<std::string> header = csv_fields(line);
    std::vector<std::map<std::string, std::string>> rows;
    while (std::getline(file, line)) {
        const std::vector<std::string> fields = csv_fields(line);
        if (fields.size() != header.size()) {
            qFatal("truth row of %zu fields: %s", fields.size(), line.c_str());
        }
        std::map<std::string, std::string> row;
        for (std::size_t i = 0; i < header.size(); ++i) {
            row[header[i]] = fields[i];
        }
        rows.push_back(std::move(row));
    }
    return rows;
}
