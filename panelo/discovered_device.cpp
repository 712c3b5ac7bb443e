/*
 * Builds the discovery request, works out where it should go and decodes the replies; sending and
 * receiving are left to the caller. The same request bytes serve twice, as the datagram to send
 * and as the prefix a reply must repeat.
 */
#include "panelo/discovered_device.h"

#include <QTextCodec>

#include <cstring>

namespace {

// The offsets come to 90, 94 and 96, so the shortest accepted reply is 96 bytes, with an empty
// name.
constexpr int AddressOffset = DiscoveryRequestSize;
constexpr int PortOffset = AddressOffset + 4;
constexpr int NameOffset = PortOffset + 2;

} // namespace

QByteArray discoveryRequest()
{
    QByteArray request(DiscoveryRequestSize, '\0');
    // The terminator is left out of the copy: 16 characters are followed by 74 zeros.
    std::memcpy(request.data(), DiscoveryRequestText, sizeof DiscoveryRequestText - 1);
    return request;
}

DiscoveryTarget DiscoveryTarget::fromEnvironment()
{
    DiscoveryTarget target;
    const QString text = qEnvironmentVariable("PANELO_DISCOVERY_TARGET");
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    // Rejects both a missing colon (-1) and an empty address (0).
    if (colon <= 0)
        return target;
    QHostAddress address;
    bool portOk = false;
    const uint port = text.mid(colon + 1).toUInt(&portOk, 10);
    // The target is changed only after every check has passed, so a bad port such as 70000 leaves
    // the default address in place too.
    if (!address.setAddress(text.left(colon)) || address.protocol() != QAbstractSocket::IPv4Protocol || !portOk ||
        port == 0 || port > 65535)
        return target;
    target.address = address;
    target.port = static_cast<quint16>(port);
    return target;
}

bool parseDiscoveryReply(const QByteArray& datagram, DiscoveredDevice* device)
{
    if (!device || datagram.size() < NameOffset || !datagram.startsWith(discoveryRequest()))
        return false;
    // The record is taken as the register wrote it, also when it names another address than the one it came from
    // (a register with several interfaces) or port 0: discovery only offers entries the search then tries.
    const auto* bytes = reinterpret_cast<const unsigned char*>(datagram.constData());
    // Low byte first: 0xBF then 0x02 gives 0x02BF, port 703.
    const quint16 port = static_cast<quint16>(bytes[PortOffset] | (bytes[PortOffset + 1] << 8));
    device->address = QStringLiteral("%1.%2.%3.%4")
                          .arg(uint(bytes[AddressOffset]))
                          .arg(uint(bytes[AddressOffset + 1]))
                          .arg(uint(bytes[AddressOffset + 2]))
                          .arg(uint(bytes[AddressOffset + 3]));
    device->port = port;
    QTextCodec* codec = QTextCodec::codecForName("cp866");
    const char* name = datagram.constData() + NameOffset;
    const int nameSize = datagram.size() - NameOffset;
    // Everything after the port is the name. Latin-1 stands in when this Qt has no CP866 codec,
    // which keeps ASCII names readable.
    device->name = codec ? codec->toUnicode(name, nameSize) : QString::fromLatin1(name, nameSize);
    return true;
}
