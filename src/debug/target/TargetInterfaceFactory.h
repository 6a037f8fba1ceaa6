// Creates target interfaces from a target description "KIND:ARGUMENTS":
//   loader-tcp:HOST:PORT        loader over TCP
//   loader-serial:DEVICE[:BAUD] loader on a serial port (default 115200 baud)
//   jtag-sim[:DEVICE[;DEVICE]...] simulated JTAG chain
// Modules above this one add kinds of their own with registerKind.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

class TargetInterface;

class TargetInterfaceFactory {
public:
    virtual ~TargetInterfaceFactory() = default;
    // Throws HException for an unknown kind or bad arguments.
    virtual std::unique_ptr<TargetInterface> create(const std::string& description) = 0;
};

class StandardTargetInterfaceFactory : public TargetInterfaceFactory {
public:
    // Makes an interface from the text after "KIND:" (empty when there is none).
    using Creator = std::function<std::unique_ptr<TargetInterface>(const std::string& arguments)>;

    StandardTargetInterfaceFactory();

    // Adds or replaces a kind; `usage` is the description's form for messages.
    void registerKind(std::string kind, std::string usage, Creator creator);
    std::unique_ptr<TargetInterface> create(const std::string& description) override;
    std::vector<std::string> usages() const;

private:
    struct Kind {
        std::string name;
        std::string usage;
        Creator creator;
    };
    std::vector<Kind> kinds_;
};

// HOST:PORT with the port checked ("[::1]:4000" for IPv6 literals); throws
// HException "<what>: expected HOST:PORT".
void parseHostPort(const std::string& text, const char* what, std::string& host, int& port);

}  // namespace orrin
