// A fault proxy for the soaks: listens on loopback in front of a PostgreSQL
// server's Unix socket (the tests' FaultProxy) and breaks the connection of
// a given server process when told on standard input:
//   halfopen PID   the server's side closed, the client's left open and mute
//   cut PID        both sides closed
// Prints its port on the first line, then "ok" or "none" for each order.
// Ends at the end of its input.
//
//   fault_proxy SERVER-SOCKET
#include "tools/FaultProxy.h"

#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fault_proxy SERVER-SOCKET\n";
        return 2;
    }
    vantor::test::FaultProxy proxy(argv[1], vantor::test::FaultProxy::Fault::None);
    std::cout << proxy.Port() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string order;
        int pid = 0;
        if (!(words >> order >> pid) || (order != "halfopen" && order != "cut")) {
            std::cout << "usage: halfopen PID | cut PID" << std::endl;
            continue;
        }
        const bool done = order == "halfopen" ? proxy.HalfOpen(pid) : proxy.Cut(pid);
        std::cout << (done ? "ok" : "none") << std::endl;
    }
    return 0;
}
