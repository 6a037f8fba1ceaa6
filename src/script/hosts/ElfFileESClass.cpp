/*
 * Exposes EditableElfFile to scripts as the ElfFile constructor. initClass registers the
 * constructor and twelve prototype methods with their arities and help text, and construct makes
 * an instance that owns its own EditableElfFile. Calls reach perform through callInstanceMethod.
 * perform converts script arguments to addresses, sizes, flags and padding, and calls the matching
 * file method. It turns the results back into numbers, booleans, byte arrays, undefined or {start,
 * size, data} objects.
 */
#include "script/hosts/ElfFileESClass.h"

#include "script/hosts/HostValues.h"

namespace orrin::hosts {

using js::Value;

void ElfFileESClass::initClass(js::ESContext& cx, js::ESClass* prototype) {
    cx.defineConstructor(this, {"ElfFile", 0, 0, js::kConstructorMethod, "Creates an empty ELF file object."},
                         prototype);
    // Each entry gives the script name, the arity, the Method value that perform switches on, and
    // help text.
    cx.defineMethods(
        prototype, this, "ElfFile.prototype",
        {
            {"load", 1, Load, 0, "<b>load</b>(path): reads an ELF executable."},
            {"save", 1, Save, 0, "<b>save</b>(path): writes the file back with any changes."},
            {"peekUint32", 2, PeekUint32, 0,
             "<b>peekUint32</b>(address, virtualNotPhysical): the 32-bit word at the address, in the "
             "file's byte order."},
            {"pokeUint32", 3, PokeUint32, 0,
             "<b>pokeUint32</b>(address, value, virtualNotPhysical): stores a 32-bit word at the address."},
            {"peekBytes", 5, PeekBytes, 0,
             "<b>peekBytes</b>(address, length, virtualNotPhysical, padding, programNotSection): the "
             "bytes at the address; gaps read as padding when it is given."},
            {"pokeBytes", 3, PokeBytes, 0,
             "<b>pokeBytes</b>(address, byteArray, virtualNotPhysical): overwrites bytes at the address."},
            {"crc32", 5, Crc32, 0,
             "<b>crc32</b>(address, length, virtualNotPhysical, padding, programNotSection): "
             "CRC-32/BZIP2 of the bytes peekBytes would return."},
            {"symbolValue", 1, SymbolValue, 0,
             "<b>symbolValue</b>(symbol): the symbol's address, or undefined when there is no such symbol."},
            {"isLittleEndian", 0, IsLittleEndian, 0,
             "<b>isLittleEndian</b>(): true for a little-endian file."},
            {"getEntryPoint", 0, GetEntryPoint, 0, "<b>getEntryPoint</b>(): the entry address."},
            {"findProgram", 1, FindProgram, 0,
             "<b>findProgram</b>(address): {start, data, size} of the loadable program header holding the "
             "address, or undefined."},
            {"getSection", 1, GetSection, 0,
             "<b>getSection</b>(name): {start, data, size} of the named section, or undefined."},
        });
}

js::ESClass* ElfFileESClass::construct(js::ESContext& cx, const js::MethodDescriptor&,
                                       const js::Arguments& args) {
    // The new object's prototype is taken from the called constructor. Its file starts empty, so
    // file methods throw until a load succeeds.
    return cx.make<ElfFileESClass>(cx.prototypeForNew(args.callee()));
}

Value ElfFileESClass::callMethod(js::ESContext& cx, const js::MethodDescriptor& method, Value thisValue,
                                 const js::Arguments& args) {
    return callInstanceMethod(*this, cx, method, thisValue, args);
}

Value ElfFileESClass::regionValue(js::ESContext& cx, const std::optional<ElfRegion>& region) {
    // A missing program or section becomes undefined.
    if (!region) return Value();
    js::ESClass* object = cx.newObject();
    object->put(cx, cx.intern("start"), Value::number(region->start));
    object->put(cx, cx.intern("size"), Value::number(region->size));
    // start and size are numbers; data holds only the file bytes, which may be fewer than size.
    object->put(cx, cx.intern("data"), byteArrayValue(cx, region->data));
    return Value::object(object);
}

Value ElfFileESClass::perform(js::ESContext& cx, int method, const js::Arguments& args) {
    // Both flags fall back to true, which means virtual addressing through the program headers.
    auto addressing = [&](uint32_t virtualArg, uint32_t programArg) {
        return ElfAddressing{flagArgument(args[virtualArg], true), flagArgument(args[programArg], true)};
    };
    // An undefined padding argument means gaps are errors; any other value must convert to a byte.
    auto padding = [&](uint32_t i) -> std::optional<uint8_t> {
        if (args[i].isUndefined()) return std::nullopt;
        return byteArgument(cx, args[i]);
    };
    switch (method) {
        case Load:
            // A failed load throws and leaves this object's file empty.
            file_.load(cx.toStringUtf8(args[0]));
            return Value();
        case Save:
            file_.save(cx.toStringUtf8(args[0]));
            return Value();
        case PeekUint32:
            return Value::number(
                file_.peekUint32(addressArgument(cx, args[0], "peekUint32"), flagArgument(args[1], true)));
        case PokeUint32:
            file_.pokeUint32(addressArgument(cx, args[0], "pokeUint32"), cx.toUint32(args[1]),
                             flagArgument(args[2], true));
            return Value();
        case PeekBytes: {
            uint32_t address = addressArgument(cx, args[0], "peekBytes");
            uint64_t length = sizeArgument(cx, args[1], "peekBytes");
            // Arguments 2 and 4 are the virtual and program flags and argument 3 is the padding,
            // matching the order in the help text.
            return byteArrayValue(cx, file_.peekBytes(address, length, addressing(2, 4), padding(3)));
        }
        case PokeBytes: {
            uint32_t address = addressArgument(cx, args[0], "pokeBytes");
            file_.pokeBytes(address, byteArrayArgument(cx, args[1]), flagArgument(args[2], true));
            return Value();
        }
        case Crc32: {
            uint32_t address = addressArgument(cx, args[0], "crc32");
            uint64_t length = sizeArgument(cx, args[1], "crc32");
            // The checksum goes back to the script as an unsigned 32-bit number.
            return Value::number(file_.crc32(address, length, addressing(2, 4), padding(3)));
        }
        case SymbolValue: {
            std::optional<uint32_t> value = file_.symbolValue(cx.toStringUtf8(args[0]));
            return value ? Value::number(*value) : Value();
        }
        case IsLittleEndian:
            return Value::boolean(file_.isLittleEndian());
        case GetEntryPoint:
            return Value::number(file_.entryPoint());
        case FindProgram:
            // The address goes through addressArgument, like the peek and poke addresses, and
            // undefined comes back when no PT_LOAD range holds it.
            return regionValue(cx, file_.findProgram(addressArgument(cx, args[0], "findProgram")));
        case GetSection:
            return regionValue(cx, file_.section(cx.toStringUtf8(args[0])));
        default:
            cx.throwBadSignature();
    }
}

}  // namespace orrin::hosts
