#include "panelo/discovered_device.h"

#include <QTextCodec>

#include <cstring>

namespace {

constexpr int AddressOffset = DiscoveryRequestSize;
constexpr int PortOffset = AddressOffset + 4;
constexpr int NameOffset = PortOffset + 2;

// An IPv4 address, or one written as IPv6 (::ffff:a.b.c.d) by a socket of both families.
bool fromIpv4(const QHostAddress& source)
{
    if (source.protocol() == QAbstractSocket::IPv4Protocol)
        return true;
    if (source.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    const Q_IPV6ADDR bytes = source.toIPv6Address();
    for (int i = 0; i < 10; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return bytes[10] == 0xFF && bytes[11] == 0xFF;
}

} // namespace

QByteArray discoveryRequest()
{
    QByteArray request(DiscoveryRequestSize, '\0');
    std::memcpy(request.data(), DiscoveryRequestText, sizeof DiscoveryRequestText - 1);
    return request;
}

DiscoveryTarget DiscoveryTarget::fromEnvironment()
{
    DiscoveryTarget target;
    const QString text = qEnvironmentVariable("PANELO_DISCOVERY_TARGET");
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return target;
    QHostAddress address;
    bool portOk = false;
    const uint port = text.mid(colon + 1).toUInt(&portOk, 10);
    if (!address.setAddress(text.left(colon)) || address.protocol() != QAbstractSocket::IPv4Protocol || !portOk ||
        port == 0 || port > 65535)
        return target;
    target.address = address;
    target.port = static_cast<quint16>(port);
    return target;
}

bool parseDiscoveryReply(const QByteArray& datagram, const QHostAddress& source, DiscoveredDevice* device)
{
    if (!device || datagram.size() < NameOffset || !datagram.startsWith(discoveryRequest()))
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(datagram.constData());
    const quint32 address = (quint32(bytes[AddressOffset]) << 24) | (quint32(bytes[AddressOffset + 1]) << 16) |
                            (quint32(bytes[AddressOffset + 2]) << 8) | quint32(bytes[AddressOffset + 3]);
    const quint16 port = static_cast<quint16>(bytes[PortOffset] | (bytes[PortOffset + 1] << 8));
    // A reply speaks only for the host it came from: anyone on the network could name another.
    if (!fromIpv4(source) || source.toIPv4Address() != address || port == 0)
        return false;
    device->address = QStringLiteral("%1.%2.%3.%4")
                          .arg(uint(bytes[AddressOffset]))
                          .arg(uint(bytes[AddressOffset + 1]))
                          .arg(uint(bytes[AddressOffset + 2]))
                          .arg(uint(bytes[AddressOffset + 3]));
    device->port = port;
    QTextCodec* codec = QTextCodec::codecForName("cp866");
    const char* name = datagram.constData() + NameOffset;
    const int nameSize = datagram.size() - NameOffset;
    device->name = codec ? codec->toUnicode(name, nameSize) : QString::fromLatin1(name, nameSize);
    return true;
}
