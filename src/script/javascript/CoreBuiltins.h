// Installers of the built-ins that the context itself provides: Object,
// Function, the Error family and the global object's functions.
#pragma once

namespace orrin::js {

class ESContext;

void installObjectConstructor(ESContext& cx);
void installFunctionConstructor(ESContext& cx);
void installErrorConstructors(ESContext& cx);
void installGlobalFunctions(ESContext& cx);

}  // namespace orrin::js
