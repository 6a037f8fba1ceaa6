// A target reached through a target-resident loader that speaks the loader
// protocol over a data link. It is its own memory interface: memory
// operations become loader commands. A loader has no run control.
#pragma once

#include "debug/links/HDataLink.h"
#include "debug/target/LoaderConnection.h"
#include "debug/target/TargetInterface.h"
#include "debug/target/TargetMemoryInterface.h"

#include <memory>

namespace orrin {

class LoaderTargetInterface : public TargetInterface, public TargetMemoryInterface {
public:
    static constexpr uint32_t kWriteBlock = 1024;
    static constexpr uint32_t kReadBlock = 1024;
    static constexpr uint32_t kEraseChunk = 10240;
    static constexpr uint32_t kChecksumBlock = 65536;

    explicit LoaderTargetInterface(std::string name);
    ~LoaderTargetInterface() override;

    // Opens the link, connects to the loader and reads its memory map.
    void connect() override;
    void disconnect() override;
    bool isConnected() const override { return connection_ != nullptr; }
    bool isStopped() override { return false; }
    TargetMemoryInterface* getTargetMemoryInterface() override { return this; }
    TargetMemoryInterface* getScriptMemoryInterface() override { return this; }
    bool hasRunControl() const override { return false; }
    void reset() override {}
    void go() override {}
    void stop() override {}
    std::vector<std::string> description() override;

    // Memory through the loader connection.
    bool writeBytes(uint32_t address, uint32_t length, const uint8_t* data) override;
    bool readBytes(uint32_t address, uint32_t length, uint8_t* data) override;
    // Compares CRCs computed by the loader with CRCs of `data`.
    bool verify(uint32_t address, uint32_t length, const uint8_t* data) override;
    bool verifyBytes(uint32_t address, uint32_t length, const uint8_t* data) override {
        return verify(address, length, data);
    }
    // Widens the range to whole erase blocks of the memory it lies in.
    bool eraseRange(uint32_t address, uint32_t length, uint32_t* erasedStart = nullptr,
                    uint32_t* erasedLength = nullptr) override;
    bool eraseAll() override;
    int64_t eraseBlockSize() const override { return kEraseChunk; }
    int64_t programBlockSize() const override { return kWriteBlock; }
    int64_t readBlockSize() const override { return kReadBlock; }
    int64_t verifyBlockSize() const override { return kReadBlock; }
    int64_t checksumBlockSize() const override { return kChecksumBlock; }

    using TargetInterface::blankCheck;
    using TargetInterface::eraseRange;
    using TargetInterface::verify;

    // Sends a control command; returns the loader's status byte.
    uint8_t control(uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3);
    // Requests answered since connect.
    uint64_t roundTrips() const { return connection_ ? connection_->roundTrips() : 0; }
    const loader::LoaderInformation& loaderInformation() const { return information_; }

protected:
    // Opens the data link to the loader (serial port, socket).
    virtual std::unique_ptr<HDataLink> createDataLink() = 0;
    // What the description says about the link ("TCP 127.0.0.1:4000").
    virtual std::string linkDescription() const = 0;

private:
    LoaderConnection& connection();
    uint32_t timeoutMs() const;

    std::unique_ptr<HDataLink> link_;
    std::unique_ptr<LoaderConnection> connection_;
    loader::LoaderInformation information_;
};

}  // namespace orrin
