// The built-in classes beyond Object, Function, the Error family and the
// global functions. The context calls each installer once while it sets up
// its global object; each defines one constructor and the methods of its
// prototype.
#pragma once

namespace orrin::js {

class ESContext;

void installArrayBuiltins(ESContext& context);
void installStringBuiltins(ESContext& context);
void installNumberBuiltins(ESContext& context);
void installBooleanBuiltins(ESContext& context);
void installMathBuiltins(ESContext& context);
void installDateBuiltins(ESContext& context);

}  // namespace orrin::js
