/*
 * Binds a loader target to a serial port. The device and baud rate are kept as properties, so
 * project settings can change them after construction. createDataLink opens the port from those
 * values each time the target connects.
 */
#include "debug/target/SerialLoaderTargetInterface.h"

#include "base/HException.h"
#include "debug/links/HSerialLink.h"

namespace orrin {

SerialLoaderTargetInterface::SerialLoaderTargetInterface(std::string device, uint32_t baudRate)
    : LoaderTargetInterface("Serial Loader") {
    addProperty({"loader_serial_port", "", "Serial Port: the device the loader is attached to"});
    addProperty({"loader_baud_rate", "115200", "Baud Rate: speed of the serial port"});
    // Both properties are defined just above; setProperty refuses names that have not been defined
    // yet.
    setProperty("loader_serial_port", std::move(device));
    setProperty("loader_baud_rate", std::to_string(baudRate));
}

std::unique_ptr<HDataLink> SerialLoaderTargetInterface::createDataLink() {
    // The macro-expanded text is used, so a device given through a project macro resolves at
    // connect time.
    std::string device = propertyText("loader_serial_port");
    if (device.empty()) throw HException("no serial port given for the loader");
    // Baud rates outside 50 to 4000000 throw before the port is opened.
    return HSerialLink::open(device, numericProperty("loader_baud_rate", 50, 4000000));
}

std::string SerialLoaderTargetInterface::linkDescription() const {
    // Shows the raw property text, with macros left unexpanded.
    return "serial " + property("loader_serial_port") + " at " + property("loader_baud_rate") + " baud";
}

}  // namespace orrin
