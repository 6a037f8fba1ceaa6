// `BinaryFile` for scripts: `new BinaryFile()` makes an empty byte image that
// the methods load, patch and save.
#pragma once

#include "script/hosts/BinaryFile.h"
#include "script/javascript/ESContext.h"

namespace orrin::hosts {

class BinaryFileESClass : public js::ESClass {
public:
    explicit BinaryFileESClass(js::ESClass* prototype)
        : ESClass(prototype, "BinaryFile", js::ObjectKind::Host) {}

    void initClass(js::ESContext& cx, js::ESClass* prototype) override;
    js::ESClass* construct(js::ESContext& cx, const js::MethodDescriptor& method,
                           const js::Arguments& args) override;
    js::Value callMethod(js::ESContext& cx, const js::MethodDescriptor& method, js::Value thisValue,
                         const js::Arguments& args) override;
    size_t externalBytes() const override { return ESClass::externalBytes() + file_.bytes().capacity(); }

    // Method numbers, in the order scripts have always seen them.
    enum Method {
        Load,
        Save,
        SaveRange,
        PeekUint32,
        PokeUint32,
        PeekBytes,
        PokeBytes,
        Crc32,
        Length,
        Resize
    };

    // Method `method` on this instance (callInstanceMethod checks `this`).
    js::Value perform(js::ESContext& cx, int method, const js::Arguments& args);

private:
    BinaryFile file_;
};

}  // namespace orrin::hosts
