#pragma once
// Background programs for tests (brokers, subscribers, cluster nodes): started
// with their output in a file, ended with a bounded wait.
//
//   pid_t pid = halden::test::spawnChild({"/usr/sbin/mosquitto", "-c", conf}, dir.file("out"));
//   halden::test::terminateChild(pid);            // SIGTERM, up to graceMs, then SIGKILL
//
// A child closes every descriptor it inherits (a test's client socket kept
// open in a broker child would stop that connection from ever closing) and
// gets SIGTERM when the thread that started it ends, so a crashed test leaves
// nothing running. Environment entries ("NAME=value") are added to, or
// replace in, the test's own environment for the child only.
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace halden::test {

// Standard error goes to errPath where one is given, else with the output.
pid_t spawnChild(const std::vector<std::string> &args, const std::string &outPath,
                 const std::vector<std::string> &env = {}, const std::string &errPath = {});
// The test's environment with `changes` ("NAME=value") laid over it; build
// it before a fork: the child may only make async-signal-safe calls.
std::vector<std::string> mergedEnvironment(const std::vector<std::string> &changes);
// True when pid has ended (and is reaped); exitCode gets its exit status, or
// -1 when it died by a signal.
bool childReaped(pid_t pid, int *exitCode = nullptr);
bool waitChildExit(pid_t pid, int timeoutMs, int *exitCode = nullptr);
// SIGTERM, up to graceMs, then SIGKILL; sets pid to -1. No-op for pid <= 0
// and for a child that has ended (also one childReaped() already reaped).
void terminateChild(pid_t &pid, int graceMs = 3000);
// True when something accepts a TCP connection on 127.0.0.1:port now.
bool acceptsConnections(uint16_t port);
void sleepMs(int ms);

} // namespace halden::test
