// The console as brimlet-send uses it on Windows: UTF-8 arguments and output,
// the password prompt without echo, and whether the output is a console.
#include "password_input.h"
#include "platform/terminal.h"

#include <io.h>
#include <cstdio>
#include <windows.h>

namespace brimletsend {

namespace {

std::string utf8(const wchar_t *text, int length)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    return out;
}

volatile LONG g_interrupted = 0;

// Ctrl-C or Ctrl-Break while the prompt waits: noted, so the prompt puts the
// console's echo back before the program ends.
BOOL WINAPI noteInterrupt(DWORD)
{
    InterlockedExchange(&g_interrupted, 1);
    return TRUE;
}

PromptAnswer ask(HANDLE in, HANDLE out, const wchar_t *prompt, std::string &answer)
{
    answer.clear();
    DWORD saved = 0;
    if (!GetConsoleMode(in, &saved))
        return PromptAnswer::Failed;
    // Echo goes off before the prompt shows, so an answer typed the moment
    // it appears is never echoed.
    if (!SetConsoleMode(in, (saved & ~DWORD(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT))
        return PromptAnswer::Failed;
    DWORD written = 0;
    WriteConsoleW(out, prompt, DWORD(wcslen(prompt)), &written, nullptr);
    std::wstring line;
    PromptAnswer result = PromptAnswer::Failed;
    for (;;) {
        wchar_t c = 0;
        DWORD got = 0;
        const BOOL ok = ReadConsoleW(in, &c, 1, &got, nullptr);
        if (g_interrupted) { // the caller ends the program once echo is back
            result = PromptAnswer::Failed;
            break;
        }
        if (!ok)
            break;
        if (got == 0 || (c == 0x1A && line.empty())) { // Ctrl-Z: the end of input
            result = PromptAnswer::EndOfInput;
            break;
        }
        if (c == L'\n') {
            result = PromptAnswer::Line;
            break;
        }
        if (c != L'\r')
            line += c;
        if (line.size() > kMaxPasswordLength) {
            result = PromptAnswer::TooLong;
            break;
        }
    }
    SetConsoleMode(in, saved);
    WriteConsoleW(out, L"\r\n", 2, &written, nullptr);
    if (result == PromptAnswer::Line) {
        answer = utf8(line.data(), int(line.size()));
        if (answer.size() > kMaxPasswordLength)
            result = PromptAnswer::TooLong;
    }
    SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));
    return result;
}

} // namespace

PasswordRead askOnTerminal(std::string &password)
{
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return PasswordRead::NoTerminal;
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        CloseHandle(in);
        return PasswordRead::NoTerminal;
    }
    g_interrupted = 0;
    SetConsoleCtrlHandler(noteInterrupt, TRUE);
    const PasswordRead result = askTwice(
        [in, out](const char *prompt, std::string &answer) {
            const std::wstring wide(prompt, prompt + std::char_traits<char>::length(prompt)); // ASCII prompts
            return ask(in, out, wide.c_str(), answer);
        },
        password);
    SetConsoleCtrlHandler(noteInterrupt, FALSE);
    CloseHandle(out);
    CloseHandle(in);
    // Ended as Ctrl-C ends a console program, now that echo is back.
    if (g_interrupted)
        ExitProcess(STATUS_CONTROL_C_EXIT);
    return result;
}

void keepSecretsOutOfCoreDumps()
{
    // No crash dialog that offers to send the memory of this process away.
    SetErrorMode(SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

std::vector<std::string> utf8Arguments(int, char **)
{
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> args;
    int n = 0;
    if (wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
        for (int i = 0; i < n; ++i)
            args.push_back(utf8(wide[i], int(wcslen(wide[i]))));
        LocalFree(wide);
    }
    return args;
}

bool outputIsTerminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

} // namespace brimletsend
