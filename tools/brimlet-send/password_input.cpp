/*
 * Reads a password as the first line of a stream or file, and turns two prompt answers into one
 * result. firstLineOfFile opens the file in binary mode, passes it to firstLineOf and closes it
 * whatever the result, while askTwice asks through the given function and compares the answers.
 */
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
    // fgetc returns EOF on a read error as well as at the end, so ferror tells them apart.
    if (std::ferror(in))
        return PasswordRead::Unreadable;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // With kMaxPasswordLength at 4096, a line of 4096 bytes plus a CR gives Ok, while 4097 bytes
    // without a CR give TooLong.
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

PasswordRead askTwice(const std::function<PromptAnswer(const char *prompt, std::string &answer)> &ask,
                      std::string &password)
{
    const PromptAnswer first = ask("Password: ", password);
    if (first == PromptAnswer::TooLong)
        return PasswordRead::TooLong;
    if (first == PromptAnswer::EndOfInput || (first == PromptAnswer::Line && password.empty()))
        return PasswordRead::NoAnswer;
    if (first != PromptAnswer::Line)
        return PasswordRead::NoTerminal;
    std::string again;
    const PromptAnswer second = ask("Confirm password: ", again);
    if (second == PromptAnswer::TooLong)
        return PasswordRead::TooLong;
    // An empty confirmation is not NoAnswer: it is compared like any other answer and gives
    // Mismatch.
    if (second == PromptAnswer::EndOfInput)
        return PasswordRead::NoAnswer;
    if (second != PromptAnswer::Line)
        return PasswordRead::NoTerminal;
    return password == again ? PasswordRead::Ok : PasswordRead::Mismatch;
}

} // namespace brimletsend
