/*
 * Sets up Echo, Quit and a read-only Arguments array on this host object and makes it the global
 * `WScript`, then dispatches script calls to Echo and Quit by method number.
 */
#include "script/hosts/WScriptESClass.h"

namespace orrin::hosts {

using js::Value;

void WScriptESClass::install(js::ESContext& cx, const std::vector<std::string>& arguments) {
    cx.defineMethods(this, this, "WScript",
                     {{"Echo", 1, Echo, 0,
                       "<b>Echo</b>(s): prints s as a line (several arguments separated by "
                       "spaces)."},
                      {"Quit", 1, Quit, 0,
                       "<b>Quit</b>([code]): ends the script; the program exits with status code "
                       "(0 when omitted)."}});
    std::vector<Value> values;
    values.reserve(arguments.size());
    // Each argument becomes a script string, in order, so WScript.Arguments[0] is the first
    // argument.
    for (const std::string& argument : arguments) values.push_back(cx.newStringUtf8(argument));
    js::ESArray* array = cx.newArray();
    array->assign(cx, std::move(values));
    // The flags keep scripts from replacing or deleting Arguments.
    defineOwn(cx.intern("Arguments"), Value::object(array), js::kReadOnly | js::kDontDelete);
    cx.defineGlobal("WScript", Value::object(this));
}

Value WScriptESClass::callMethod(js::ESContext& cx, const js::MethodDescriptor& method, Value,
                                 const js::Arguments& args) {
    // A missing code reads as undefined, which converts to 0.
    if (method.number == Quit) throw ScriptQuit(cx.toInt32(args[0]));
    // Any number other than Quit or Echo is a bad signature.
    if (method.number != Echo) cx.throwBadSignature();
    std::string line;
    // Each argument is converted and joined with single spaces, so Echo(1, "a", true) builds "1 a
    // true\n".
    for (uint32_t i = 0; i < args.size(); ++i) {
        if (i > 0) line += ' ';
        line += cx.toStringUtf8(args[i]);
    }
    line += '\n';
    // Flushed at once, so the output interleaves correctly with programs
    // that HBSys.run starts on the same terminal.
    out_ << line << std::flush;
    // Echo gives the script undefined.
    return Value();
}

}  // namespace orrin::hosts
