// The CGI request reader takes whatever a client sends: for any bytes it
// must decode the form within its bounds, never hand out a text with a NUL
// inside, read no more than CONTENT_LENGTH and refuse an oversized body
// unread; a form it decodes must decode the same after encoding it again.
#include "hylan.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::string Encode(const std::vector<HylanField> &fields) {
    std::string text;
    for (auto &f : fields) {
        if (!text.empty()) text += '&';
        for (const std::string *part : {&f.name, &f.value}) {
            for (unsigned char c : *part) {
                char esc[4];
                std::snprintf(esc, sizeof esc, "%%%02X", c);
                text += esc;
            }
            if (part == &f.name) text += '=';
        }
    }
    return text;
}

void CheckFields(const std::vector<HylanField> &fields) {
    for (auto &f : fields)
        if (f.name.find('\0') != std::string::npos || f.value.find('\0') != std::string::npos) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);

    std::vector<HylanField> fields;
    if (HylanDecodeForm(input, &fields) == HylanError::None) {
        CheckFields(fields);
        std::vector<HylanField> again;
        if (HylanDecodeForm(Encode(fields), &again) != HylanError::None || again.size() != fields.size()) std::abort();
        for (size_t i = 0; i < fields.size(); ++i)
            if (again[i].name != fields[i].name || again[i].value != fields[i].value) std::abort();
    }

    // The whole request: "<method byte><CONTENT_LENGTH>\n<CONTENT_TYPE>\n<body or query>".
    if (input.empty()) return 0;
    const bool post = (input[0] & 1) == 0;
    size_t eol1 = input.find('\n', 1);
    if (eol1 == std::string::npos) return 0;
    size_t eol2 = input.find('\n', eol1 + 1);
    if (eol2 == std::string::npos) return 0;
    const std::string length = input.substr(1, eol1 - 1), type = input.substr(eol1 + 1, eol2 - eol1 - 1);
    const std::string rest = input.substr(eol2 + 1);

    int fd = memfd_create("body", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (write(fd, rest.data(), rest.size()) != static_cast<ssize_t>(rest.size())) std::abort();
    lseek(fd, 0, SEEK_SET);
    Hylan hylan;
    bool ok = hylan.Read(
        [&](const char *name) -> const char * {
            std::string n = name;
            if (n == "REQUEST_METHOD") return post ? "POST" : "GET";
            if (n == "CONTENT_LENGTH") return length.c_str();
            if (n == "CONTENT_TYPE") return type.c_str();
            if (n == "QUERY_STRING") return rest.c_str();
            return nullptr;
        },
        fd);
    off_t consumed = lseek(fd, 0, SEEK_CUR);
    close(fd);
    if (ok != (hylan.Error() == HylanError::None)) std::abort();
    CheckFields(hylan.Fields());
    if (post) {
        // Never past the announced length, and nothing of a refused size.
        char *end = nullptr;
        unsigned long long announced = length.empty() ? 0 : std::strtoull(length.c_str(), &end, 10);
        if (static_cast<unsigned long long>(consumed) > announced) std::abort();
        if (hylan.Error() == HylanError::TooLarge && consumed != 0) std::abort();
        if (ok && announced > kHylanMaxBody) std::abort();
    }
    return 0;
}
