/*
 * Configures a loader target reached over TCP. The constructor declares the host, port and
 * connect-timeout properties and stores the given host and port as text. createDataLink reads them
 * back with range checks and opens a client socket link.
 */
#include "debug/target/TcpLoaderTargetInterface.h"

#include "base/HException.h"
#include "debug/links/HClientSocketLink.h"

namespace orrin {

TcpLoaderTargetInterface::TcpLoaderTargetInterface(std::string host, int port)
    : LoaderTargetInterface("TCP Loader") {
    addProperty({"loader_host", "127.0.0.1", "Host: name or address of the loader's TCP server"});
    addProperty({"loader_port", "", "Port: TCP port of the loader"});
    addProperty({"loader_connect_timeout", "5", "Connect Timeout: seconds to keep trying to connect"});
    setProperty("loader_host", std::move(host));
    setProperty("loader_port", std::to_string(port));
}

std::unique_ptr<HDataLink> TcpLoaderTargetInterface::createDataLink() {
    // The port is checked against 1..65535 and the timeout against 0..3600 here, when the link is
    // made, not when the property is set.
    uint32_t port = numericProperty("loader_port", 1, 65535);
    uint32_t seconds = numericProperty("loader_connect_timeout", 0, 3600);
    auto link = HClientSocketLink::connect(int(port), propertyText("loader_host"), seconds);
    link->setLowDelay(true);
    return link;
}

std::string TcpLoaderTargetInterface::linkDescription() const {
    return "TCP " + property("loader_host") + ":" + property("loader_port");
}

}  // namespace orrin
