// The library over a platform whose driver answers come from the fuzz input
// (firmware table, read windows, ready and done bits): every export is
// called, now and then with a null pointer, each returns a documented status,
// and no run pauses without end. Where a call met the board as it is (the
// input changed no answer during it) in a session whose open succeeded, the
// call is checked against a model of the controller written here from its
// register map: a schedule or control-byte set must leave exactly its bytes
// in the board's registers and a get must give back what they hold, a clock
// read or set must succeed, each with status 0; a write to a protected
// address must be refused with 6.
#include "core/library_state.h"
#include "fuzz_platform.h"
#include "kmui_board.h"
#include "orvel.h"

#include <cstdio>

#include <cstdlib>
#include <vector>

namespace {

// The controller at SMBus address 0xAE: schedule block n at 0x30 + 0x10 (n - 1),
// its six registers holding record bytes 4, 5, 0, 1, 2, 3 (enables and days
// first); the clock at 0x20 to 0x25; the control byte at 0x80, the tick at 0x81.
constexpr uint8_t kController = 0xAE;
constexpr uint8_t kScheduleBlock[4] = {0x30, 0x40, 0x50, 0x60};
constexpr int kRecordByteOfRegister[6] = {4, 5, 0, 1, 2, 3};

[[noreturn]] void wrong(const char *what)
{
    std::fprintf(stderr, "library exports: %s\n", what);
    std::abort();
}

// Whether the model applies to the call that ran since `faultsBefore`.
bool g_session = false;
bool clean(size_t faultsBefore)
{
    return g_session && fuzz::faults() == faultsBefore;
}

bool holdsSchedule(int block, const ScheduleRecord &record)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(&record);
    for (int k = 0; k < 6; ++k)
        if (fuzz::board().reg(kController, uint8_t(kScheduleBlock[block - 1] + k)) != bytes[kRecordByteOfRegister[k]])
            return false;
    return true;
}

void expectDocumented(int32_t status)
{
    switch (status) {
    case ORVL_OK:
    case ORVL_ERR_NO_SESSION:
    case ORVL_ERR_NOT_VERIFIED:
    case ORVL_ERR_TIMEOUT:
    case ORVL_ERR_PROTECTED:
    case ORVL_ERR_NULL_POINTER:
        return;
    default:
        std::abort();
    }
}

ScheduleRecord scheduleFromInput()
{
    ScheduleRecord r;
    r.onHour = fuzz::nextByte();
    r.onMinute = fuzz::nextByte();
    r.offHour = fuzz::nextByte();
    r.offMinute = fuzz::nextByte();
    r.enableFlags = fuzz::nextByte();
    r.activeDays = fuzz::nextByte();
    return r;
}

// Now and then a caller passes null instead of its buffer.
template <typename T> T *maybeNull(T *pointer)
{
    return (fuzz::nextByte() & 0x1F) == 0 ? nullptr : pointer;
}

// The protected device addresses, by their low eight bits.
bool isProtected(int32_t address)
{
    const int low = address & 0xFF;
    return (low >= 0xA0 && low <= 0xA7) || low == 0xAE;
}

// Calls an export with `value` (now and then null instead) and checks its
// status is documented; true when the model applies to the call: it met the
// board as it is, in a session that opened, with a buffer.
template <typename Call, typename T> bool modelled(Call call, T *value, int32_t &status)
{
    const size_t before = fuzz::faults();
    T *arg = maybeNull(value);
    status = call(arg);
    expectDocumented(status);
    return clean(before) && arg;
}

void callEveryExport()
{
    uint32_t bitmap = 0;
    RtcRecord rtc{};
    int32_t enabled = 0;
    ScheduleRecord schedule{};
    uint8_t value = 0;

    // The caller's buffer is exactly as long as it says, so a write past it shows.
    std::vector<char> version(fuzz::nextByte() % 40 + 1);
    expectDocumented(ORVL_GetVersionString(maybeNull(version.data()), int32_t(version.size())));
    expectDocumented(ORVL_GetFeatureBitmap(maybeNull(&bitmap)));
    int32_t status = 0;
    // The clock's registers are a running clock's reading, latched as it is
    // read, and a set of any bytes leaves the controller's own reading of
    // them: only the status is the model's.
    if (modelled(ORVL_GetRTC, &rtc, status) && status != ORVL_OK)
        wrong("the clock was not read from a board that answered");
    for (uint8_t &b : rtc.bytes)
        b ^= fuzz::nextByte();
    if (modelled(ORVL_SetRTC, &rtc, status) && status != ORVL_OK)
        wrong("the clock was not set on a board that answered");
    expectDocumented(ORVL_GetPwrResume(maybeNull(&enabled)));
    enabled = int32_t(fuzz::nextByte()) - 1;
    expectDocumented(ORVL_SetPwrResume(maybeNull(&enabled)));
    using Get = int32_t (*)(ScheduleRecord *);
    const Get gets[4] = {ORVL_GetSchedule1, ORVL_GetSchedule2, ORVL_GetSchedule3, ORVL_GetSchedule4};
    for (int block = 1; block <= 4; ++block)
        if (modelled(gets[block - 1], &schedule, status) && (status != ORVL_OK || !holdsSchedule(block, schedule)))
            wrong("a schedule read is not what its block's registers hold");
    using Set = int32_t (*)(const ScheduleRecord *);
    const Set sets[2] = {ORVL_SetSchedule3, ORVL_SetSchedule4};
    for (int block = 3; block <= 4; ++block) {
        schedule = scheduleFromInput();
        if (modelled(sets[block - 3], &schedule, status) && (status != ORVL_OK || !holdsSchedule(block, schedule)))
            wrong("a schedule set is not what its block's registers hold");
    }
    const int32_t address = int32_t(fuzz::nextByte()) - (fuzz::nextByte() & 1 ? 256 : 0);
    const int32_t reg = int32_t(fuzz::nextByte());
    expectDocumented(ORVL_SMBusRead(address, reg, maybeNull(&value)));
    value = fuzz::nextByte();
    const auto writeTo = [address, reg](const uint8_t *v) { return ORVL_SMBusWrite(address, reg, v); };
    if (modelled(writeTo, &value, status) && isProtected(address) && status != ORVL_ERR_PROTECTED)
        wrong("a write to a protected address was not refused");
    // The protected addresses and their neighbours, every run: refused with
    // 6 (nothing sent), and only they.
    if (g_session)
        for (int a : {0x9F, 0xA0, 0xA3, 0xA7, 0xA8, 0xAD, 0xAE, 0xAF, 0x1A7}) {
            const uint8_t zero = 0;
            status = ORVL_SMBusWrite(a, 0x10, &zero);
            expectDocumented(status);
            if (isProtected(a) != (status == ORVL_ERR_PROTECTED))
                wrong(isProtected(a) ? "a write to a protected address was not refused"
                                     : "a write to an address that is not protected was refused");
        }
    if (modelled(ORVL_GetMiscCtrl, &value, status)
        && (status != ORVL_OK || value != fuzz::board().reg(kController, 0x80)))
        wrong("the control byte read is not what register 0x80 holds");
    struct ByteSet {
        int32_t (*set)(const uint8_t *);
        uint8_t reg;
    };
    for (const ByteSet &b : {ByteSet{ORVL_SetMiscCtrl, 0x80}, ByteSet{ORVL_SetPwrOnAfterShutdownTick, 0x81}}) {
        value = fuzz::nextByte();
        if (modelled(b.set, &value, status) && (status != ORVL_OK || fuzz::board().reg(kController, b.reg) != value))
            wrong("a control byte set is not what its register holds");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orvel::resetStateForTests();
    fuzz::startRun(data, size);
    // Before a session, after an open that may fail, and after a second open.
    g_session = false;
    callEveryExport();
    int32_t opened = ORVL_OpenInterface();
    expectDocumented(opened);
    g_session = opened == ORVL_OK;
    callEveryExport();
    if (fuzz::nextByte() & 1) {
        opened = ORVL_OpenInterface();
        expectDocumented(opened);
        g_session = g_session && opened == ORVL_OK;
        callEveryExport();
    }
    expectDocumented(ORVL_CloseInterface());
    expectDocumented(ORVL_CloseInterface());
    return 0;
}
