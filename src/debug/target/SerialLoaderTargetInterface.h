// A loader target on a serial port.
#pragma once

#include "debug/target/LoaderTargetInterface.h"

namespace orrin {

class SerialLoaderTargetInterface : public LoaderTargetInterface {
public:
    SerialLoaderTargetInterface(std::string device, uint32_t baudRate);

protected:
    std::unique_ptr<HDataLink> createDataLink() override;
    std::string linkDescription() const override;
};

}  // namespace orrin
