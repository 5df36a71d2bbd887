#pragma once
// Where a download nobody tapped for may go: a chat screen fetches what it shows by itself (a
// row's thumbnail, a voice message's file) from whatever address the peer wrote in his message.
// A peer's own file server is somewhere on the internet, or the account's chat server's file
// share; an address on the phone itself or on the network it is in (loopback, a private range,
// link-local, unique local) is a printer's page, a router's, a service of the phone's own: a peer
// who names one has the phone ask it without the user's knowing. So such an address is fetched
// unasked only where the account's chat server is (its share serves from there); anywhere else
// only on the user's tap. The address checked is the one the connection reached, whatever name
// led there (a name resolving to loopback, a redirect), on every connection the download is
// written on.
#include <QHostAddress>
#include <QString>

namespace kx::app::im {

// Whether `address` is out on the internet: none of loopback, unspecified, link-local, a private
// or shared range (10/8, 172.16/12, 192.168/16, 100.64/10), unique local, multicast, broadcast
// (an IPv4 address written as IPv6 counts as the IPv4 one).
bool isInternetAddress(const QHostAddress& address);

// Whether a download nobody tapped for may be written on a connection that reached `address`
// for the name `host`: an internet address, or the account's chat server's own (`serverHost`,
// an address, or the name the service signs in at when `host` is that name).
bool unaskedFetchMayReach(const QHostAddress& address, const QString& host,
                          const QString& serverHost);

}  // namespace kx::app::im
