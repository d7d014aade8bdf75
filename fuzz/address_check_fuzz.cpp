// The address check of the sign-in form sees whatever visitors type.
#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "mail/mail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)mail::isEmailValid(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)velund::htmlEscape(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
