#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QtGlobal>

// A register that answered the network discovery.
struct DiscoveredDevice {
    QString address; // IPv4, dotted decimal
    quint16 port = 0;
    QString name;
};

// Registers and test stands echo these 90 bytes: the text "SORN-DISCOVER-01" and zeros.
constexpr char DiscoveryRequestText[] = "SORN-DISCOVER-01";
constexpr int DiscoveryRequestSize = 90;
QByteArray discoveryRequest();

// Where the request goes and how long replies are collected.
struct DiscoveryTarget {
    QHostAddress address{QHostAddress::Broadcast};
    quint16 port = 703;
    int windowMs = 5000;

    // The default, with the address and port of PANELO_DISCOVERY_TARGET ("address:port") when that names an IPv4
    // address and a port above 0.
    static DiscoveryTarget fromEnvironment();
};

// The record of one reply: the request repeated, the IPv4 address, the port (low byte first) and a CP866 name. False
// for a reply that is short or repeats no request.
bool parseDiscoveryReply(const QByteArray& datagram, DiscoveredDevice* device);
