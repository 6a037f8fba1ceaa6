/*
 * Exposes BinaryFile to scripts as a BinaryFile constructor with prototype methods, and each
 * instance owns one BinaryFile. initClass registers the constructor and a method table whose
 * numbers are the Method enum. callMethod passes each call to callInstanceMethod, which checks
 * this before perform runs the numbered method. Each case in perform converts the script arguments
 * to sizes, flags, strings or byte arrays and forwards them to file_, turning the results back
 * into script values.
 */
#include "script/hosts/BinaryFileESClass.h"

#include "script/hosts/HostValues.h"

namespace orrin::hosts {

using js::Value;

void BinaryFileESClass::initClass(js::ESContext& cx, js::ESClass* prototype) {
    // construct gives every new object an empty BinaryFile; load or resize fills it.
    cx.defineConstructor(this, {"BinaryFile", 0, 0, js::kConstructorMethod, "Creates an empty binary file."},
                         prototype);
    cx.defineMethods(
        prototype, this, "BinaryFile.prototype",
        {
            {"load", 1, Load, 0, "<b>load</b>(path): reads the whole file into memory."},
            {"save", 1, Save, 0, "<b>save</b>(path): writes all bytes to the file."},
            {"saveRange", 3, SaveRange, 0,
             "<b>saveRange</b>(path, offset, length): writes part of the bytes."},
            {"peekUint32", 2, PeekUint32, 0,
             "<b>peekUint32</b>(offset, littleEndian): the 32-bit word at the offset; little-endian unless "
             "littleEndian is false."},
            {"pokeUint32", 3, PokeUint32, 0,
             "<b>pokeUint32</b>(offset, value, littleEndian): stores a 32-bit word at the offset."},
            {"peekBytes", 2, PeekBytes, 0, "<b>peekBytes</b>(offset, length): an array of the bytes."},
            {"pokeBytes", 2, PokeBytes, 0,
             "<b>pokeBytes</b>(offset, byteArray): overwrites bytes; they must lie within the file."},
            {"crc32", 2, Crc32, 0,
             "<b>crc32</b>(offset, length): CRC-32/BZIP2 of the bytes (all of them when no range is given)."},
            {"length", 0, Length, 0, "<b>length</b>(): the number of bytes."},
            {"resize", 2, Resize, 0,
             "<b>resize</b>(length, fill): cuts or grows the file, new bytes set to fill."},
        });
}

js::ESClass* BinaryFileESClass::construct(js::ESContext& cx, const js::MethodDescriptor&,
                                          const js::Arguments& args) {
    // The new object's prototype is taken from the callee of the new expression.
    return cx.make<BinaryFileESClass>(cx.prototypeForNew(args.callee()));
}

Value BinaryFileESClass::callMethod(js::ESContext& cx, const js::MethodDescriptor& method, Value thisValue,
                                    const js::Arguments& args) {
    return callInstanceMethod(*this, cx, method, thisValue, args);
}

Value BinaryFileESClass::perform(js::ESContext& cx, int method, const js::Arguments& args) {
    switch (method) {
        case Load:
            file_.load(cx.toStringUtf8(args[0]));
            return Value();
        case Save:
            file_.save(cx.toStringUtf8(args[0]));
            return Value();
        case SaveRange:
            file_.saveRange(cx.toStringUtf8(args[0]), sizeArgument(cx, args[1], "saveRange"),
                            sizeArgument(cx, args[2], "saveRange"));
            return Value();
        case PeekUint32:
            // flagArgument is given true as its fallback, so an omitted byte-order flag reads
            // little-endian, as the help text states.
            return Value::number(
                file_.peekUint32(sizeArgument(cx, args[0], "peekUint32"), flagArgument(args[1], true)));
        case PokeUint32:
            file_.pokeUint32(sizeArgument(cx, args[0], "pokeUint32"), cx.toUint32(args[1]),
                             flagArgument(args[2], true));
            return Value();
        case PeekBytes:
            return byteArrayValue(cx, file_.peekBytes(sizeArgument(cx, args[0], "peekBytes"),
                                                      sizeArgument(cx, args[1], "peekBytes")));
        case PokeBytes: {
            // The offset is converted in its own statement before the byte array, so a bad offset
            // is reported before the array is examined.
            uint64_t offset = sizeArgument(cx, args[0], "pokeBytes");
            file_.pokeBytes(offset, byteArrayArgument(cx, args[1]));
            return Value();
        }
        case Crc32: {
            // An omitted offset starts at 0. For a 10-byte file, offset 4 gives rest 6, so
            // crc32(4) covers bytes 4 to 9. Offset 12 gives rest 0 instead of wrapping below zero,
            // and file_.crc32 then rejects the offset itself.
            uint64_t offset = args[0].isUndefined() ? 0 : sizeArgument(cx, args[0], "crc32");
            // Without a length: to the end (an offset past the end fails in crc32).
            uint64_t rest = offset <= file_.length() ? file_.length() - offset : 0;
            uint64_t length = args[1].isUndefined() ? rest : sizeArgument(cx, args[1], "crc32");
            return Value::number(file_.crc32(offset, length));
        }
        case Length:
            // The length is returned as a double, which holds every integer size below 2^53
            // exactly.
            return Value::number(double(file_.length()));
        case Resize:
            file_.resize(sizeArgument(cx, args[0], "resize"),
                         args[1].isUndefined() ? 0 : byteArgument(cx, args[1]));
            return Value();
        default:
            // A method number outside the enum throws through throwBadSignature.
            cx.throwBadSignature();
    }
}

}  // namespace orrin::hosts
