#include "password_input.h"

namespace brimletsend {

PasswordRead firstLineOf(std::FILE *in, std::string &line)
{
    line.clear();
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n') {
        // One more than the limit is kept, for a CR of a CR LF line end.
        if (line.size() > kMaxPasswordLength)
            return PasswordRead::TooLong;
        line += static_cast<char>(c);
    }
    if (std::ferror(in))
        return PasswordRead::Unreadable;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line.size() > kMaxPasswordLength ? PasswordRead::TooLong : PasswordRead::Ok;
}

PasswordRead firstLineOfFile(const std::string &path, std::string &line)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return PasswordRead::Unreadable;
    const PasswordRead r = firstLineOf(f, line);
    std::fclose(f);
    return r;
}

} // namespace brimletsend
