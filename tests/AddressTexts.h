#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// Address texts an operator may type, shared by the tests that hand them to a sender, to the
// window and to the whole program.
struct AddressText {
    const char* name;
    QByteArray text;  // UTF-8
};

// The file a shell would create if it ever ran one of the shell texts below.
inline constexpr char shell_marker_file[] = "shell-ran-an-address-text";

// The text as the window holds it, NULs included.
inline QString as_typed(const QByteArray& text) {
    return QString::fromUtf8(text.constData(), text.size());
}

// Texts that name no destination a datagram can reach.
inline std::vector<AddressText> unreachable_address_texts() {
    const QByteArray touch = QByteArray("touch ") + shell_marker_file;
    return {
        {"empty", ""},
        {"incomplete", "192.168."},
        {"10000 characters", QByteArray(10000, 'a')},
        {"non-ascii latin", "h\xc3\xb6st"},
        {"non-ascii cjk", "\xe6\x9d\xb1\xe4\xba\xac"},
        {"non-ascii emoji", "\xf0\x9f\x93\xb7.studio"},
        {"shell command list", "127.0.0.1; " + touch},
        {"shell substitution", "$(" + touch + ")"},
        {"shell backquotes", "`" + touch + "`"},
        {"shell pipe", "127.0.0.1 | " + touch},
        {"quotes and escapes", "'\"\\%s%n"},
        {"host name", "tracker.studio"},
        {"broadcast", "255.255.255.255"},
        {"ipv6 loopback", "::1"},
        {"embedded nul", QByteArray("127.0.0.1\0x", 11)},
    };
}

// Every form the system's address parser reads as 127.0.0.1.
inline std::vector<AddressText> loopback_numeric_forms() {
    return {
        {"dotted", "127.0.0.1"},      {"three parts", "127.0.1"}, {"two parts", "127.1"},
        {"one number", "2130706433"}, {"hex", "0x7f000001"},      {"hex part", "0x7f.1"},
        {"octal part", "0177.0.0.1"},
    };
}
