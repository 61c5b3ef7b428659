// Where a server of the programs listens ("ADDRESS:PORT"), and why it
// cannot listen there: the worker's metrics and the console both take one.
#pragma once

#include <string>
#include <utility>

namespace vantor {

// Splits "ADDRESS:PORT" ("127.0.0.1:9464", "[::1]:9464", "localhost:0")
// into the address and the port; raises Exception naming the text.
std::pair<std::string, int> ParseListenAddress(const std::string& text);

// Why the address cannot be listened on, found by binding it once as the
// server will (empty: it can): a port another process holds and an
// address of another machine are two different mistakes, told apart.
std::string ListenProblem(const std::string& host, int port);

} // namespace vantor
