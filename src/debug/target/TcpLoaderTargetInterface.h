// A loader target reached over TCP (a network bridge to the board's loader,
// or a simulator).
#pragma once

#include "debug/target/LoaderTargetInterface.h"

namespace orrin {

class TcpLoaderTargetInterface : public LoaderTargetInterface {
public:
    TcpLoaderTargetInterface(std::string host, int port);

protected:
    std::unique_ptr<HDataLink> createDataLink() override;
    std::string linkDescription() const override;
};

}  // namespace orrin
