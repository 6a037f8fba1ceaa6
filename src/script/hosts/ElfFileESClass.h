// `ElfFile` for scripts: `new ElfFile()` makes an object that loads an ELF
// executable and reads or patches it by target address.
#pragma once

#include "script/hosts/EditableElfFile.h"
#include "script/javascript/ESContext.h"

namespace orrin::hosts {

class ElfFileESClass : public js::ESClass {
public:
    explicit ElfFileESClass(js::ESClass* prototype) : ESClass(prototype, "ElfFile", js::ObjectKind::Host) {}

    void initClass(js::ESContext& cx, js::ESClass* prototype) override;
    js::ESClass* construct(js::ESContext& cx, const js::MethodDescriptor& method,
                           const js::Arguments& args) override;
    js::Value callMethod(js::ESContext& cx, const js::MethodDescriptor& method, js::Value thisValue,
                         const js::Arguments& args) override;
    size_t externalBytes() const override { return ESClass::externalBytes() + file_.imageSize() * 2; }

    enum Method {
        Load,
        Save,
        PeekUint32,
        PokeUint32,
        PeekBytes,
        PokeBytes,
        Crc32,
        SymbolValue,
        IsLittleEndian,
        GetEntryPoint,
        FindProgram,
        GetSection
    };

    // Method `method` on this instance (callInstanceMethod checks `this`).
    js::Value perform(js::ESContext& cx, int method, const js::Arguments& args);

private:
    js::Value regionValue(js::ESContext& cx, const std::optional<ElfRegion>& region);

    EditableElfFile file_;
};

}  // namespace orrin::hosts
