// GUID creation: a random version-4 UUID, upper case, 36 characters without
// braces.
#pragma once

#include <string>

namespace vantor {

std::string CreateGuidText();

} // namespace vantor
