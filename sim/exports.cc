// The exported D2XX functions of the virtual adapter. Each one logs its
// call, lets an injected failure answer in its place, and otherwise hands
// the work to the one Simulation, built when the library is loaded.
//
// A build may leave one function out, for the tests of a library that
// lacks an entry point: VIRTUAL_ADAPTER_WITHOUT_FT_GetComPortNumber or
// VIRTUAL_ADAPTER_WITHOUT_FT_SetLatencyTimer.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "d2xx/types.h"
#include "sim/simulation.h"
#include "sim/text.h"

#if defined(_WIN32)
#define VIRTUAL_ADAPTER_EXPORT extern "C" __declspec(dllexport)
#else
#define VIRTUAL_ADAPTER_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Every export works on this one object, so open handles, frame numbers and the log are shared by
// the whole process.
sim::Simulation simulation;

/// One exported call as the log shows it:
/// "call <name> <arguments> -> <status> [<out>=<value> ...]". Without a
/// log nothing is put together.
class Call {
public:
    Call(const char* name, std::initializer_list<std::string> arguments)
        : logged_(simulation.log().enabled()) {
        if (!logged_) return;
        text_ = "call ";
        text_ += name;
        for (const std::string& argument : arguments) text_ += ' ' + argument;
    }

    /// Whether the call goes into the log: a costly out-field (bytes) is
    /// only spelled out then.
    bool logged() const { return logged_; }

    /// Adds an out-parameter, or another field that follows the status.
    void out(const std::string& name, const std::string& value) {
        if (logged_) outs_ += ' ' + name + '=' + value;
    }

    // Writes the line in one piece after the work is done and hands `status` back unchanged. An
    // FT_Open of index 5 that ends in status 2 is logged as "call FT_Open 5 ptr -> 2".
    FT_STATUS end(FT_STATUS status) {
        if (logged_) simulation.log().write(text_ + " -> " + std::to_string(status) + outs_);
        return status;
    }

private:
    bool logged_;
    std::string text_;
    // Kept apart from text_ because the out-fields are gathered before the status is known, yet
    // follow it in the line.
    std::string outs_;
};

/// The shape of every export: log the call; an injected failure returns
/// its status and does nothing else; otherwise `work` does the call. The
/// host's time runs between calls, the adapter's inside them.
template <typename Work>
FT_STATUS answer(const char* name, std::initializer_list<std::string> arguments, Work work) {
    // enter() and leave() bracket the logging and the injected failure as well as the work, so a
    // return added between them would skip leave().
    simulation.enter();
    Call call(name, arguments);
    FT_STATUS status;
    // Asked once per call, because CallFailures counts a call each time it is asked. When a
    // failure is injected the work never runs, so the log line has no out-fields.
    if (!simulation.injectedFailure(name, status)) status = work(call);
    call.end(status);
    simulation.leave();
    return status;
}

std::string pointer(const void* value) {
    return value == nullptr ? "NULL" : "ptr";
}

std::string handleName(FT_HANDLE handle) {
    return simulation.handleName(handle);
}

// long long takes signed and unsigned arguments alike: a port of -1 stays -1, and a UCHAR of 65 is
// written as 65, not as a letter.
std::string number(long long value) {
    return std::to_string(value);
}

std::string flags(DWORD value) {
    return sim::hex32(value);
}

/// A set-up call that only records its values on the handle.
template <typename Change>
FT_STATUS record(FT_HANDLE handle, Change change) {
    // The change cannot refuse its values, so only configure() itself can answer anything but
    // FT_OK. A call that has to check a value goes to configure() directly, as FT_SetLatencyTimer
    // does.
    return simulation.configure(handle, [&](sim::PortSettings& settings) -> FT_STATUS {
        change(settings);
        return FT_OK;
    });
}

}  // namespace

VIRTUAL_ADAPTER_EXPORT FT_STATUS D2XX_API FT_ListDevices(PVOID first, PVOID buffer, DWORD flag) {
    // By index, the first argument is the index itself, not a pointer.
    const bool byIndex = (flag & FT_LIST_NUMBER_ONLY) == 0 && (flag & FT_LIST_BY_INDEX) != 0;
    // Going through uintptr_t turns the pointer back into the number the caller cast to it: a
    // `first` of (PVOID)2 gives 2. For a count request the result is unused, and that request wins
    // if both flags are set.
    const DWORD index = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(first));
    return answer("FT_ListDevices", {byIndex ? number(index) : pointer(first), pointer(buffer), flags(flag)},
                  [&](Call& call) -> FT_STATUS {
        if (flag & FT_LIST_NUMBER_ONLY) {
            DWORD* count = static_cast<DWORD*>(first);
            const FT_STATUS status = simulation.countDevices(count);
            // The out-parameter is read back only after FT_OK, here and in the other exports,
            // because after a failure it may be null or unset. The Simulation methods must
            // therefore not answer FT_OK for a null pointer.
            if (status == FT_OK) call.out("count", number(*count));
            return status;
        }
        if (!byIndex) return FT_INVALID_PARAMETER;
        std::string text;
        const FT_STATUS status = simulation.listText(index, flag, static_cast<char*>(buffer), text);
        if (status == FT_OK) call.out("text", sim::quoted(text));
        return status;
    });
}

VIRTUAL_ADAPTER_EXPORT FT_STATUS D2XX_API FT_Open(int index, FT_HANDLE* handle) {
    return answer("FT_Open", {number(index), pointer(handle)}, [&](Call& call) {
        const FT_STATUS status = simulation.open(index, handle);
        if (status == FT_OK) call.out("handle", handleName(*handle));
        return status;
    });
}

VIRTUAL_ADAPTER_EXPORT FT_STATUS D2XX_API FT_OpenEx(PVOID name, DWORD flag, FT_HANDLE* handle) {
    // By location, the first argument is the location ID itself.
    if (flag == FT_OPEN_BY_LOCATION) {
        const auto location = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(name));
        return answer("FT_OpenEx", {sim::hex32(location), flags(flag), pointer(handle)}, [&](Call& call) {
            const FT_STATUS status = simulation.openAt(location, handle);
            if (status == FT_OK) call.out("handle", handleName(*handle));
            return status;
        });
    }
    const char* text = static_cast<const char*>(name);
    const bool isText = flag == FT_OPEN_BY_SERIAL_NUMBER || flag == FT_OPEN_BY_DESCRIPTION;
    return answer("FT_OpenEx", {isText && text ? sim::quoted(text) : pointer(name), flags(flag), pointer(handle)},
                  [&](Call& call) {
        const FT_STATUS status = isText ? simulation.openEx(text, flag, handle) : FT_INVALID_PARAMETER;
        if (status == FT_OK) call.out("handle", handleName(*handle));
        return status;
    });
}

VIRTUAL_ADAPTER_EXPORT FT_STATUS D2XX_API FT_Close(FT_HANDLE handle) {
    // The handle is named before the work runs, so the log can identify a handle that this very
    // call closes.
    return answer("FT_Close", {handleName(handle)}, [&](Call&) { return simulation.close(handle); });
}

VIRTUAL_ADAPTER_EXPORT FT_STATUS D2XX_API FT_SetTimeouts(FT_HANDLE handle, ULONG readTimeout, ULONG writeTimeout) {
    return answer("FT_SetTimeouts", {handleName(handle), number(readTimeout), number(writeTimeout)}, [&](Call&) {
        return record(handle, [&](sim::PortSettings& settings) {
            settings.readTimeout = readTimeout;
            settings.writeTimeout = writeTimeout;
        });
    });
}

VIRTUAL_ADAPTER_EXPORT FT_STATUS D2XX_API FT_Read(FT_HANDLE handle, LPVOID buffer, DWORD wanted, LPDWORD got) {
    return answer("FT_Read", {handleName(handle), pointer(buffer), number(wanted), pointer(got)}, [&](Call& call) {
        sim::Bytes taken;
        const FT_STATUS status = simulation.read(handle, buffer, wanted, got, taken);
        if (status == FT_OK) {
            call.out("read", number(*got));
            // The empty check leaves the field out when nothing was read; logged() spares the hex
            // dump of a large read when no log is kept.
            if (!taken.empty() && call.logged()) call.out("bytes", sim::hexBytes(taken));
        }
        return status;
    });
}

VIRTUAL_ADAPTER_EXPORT FT_STATUS D2XX_API FT_Write(FT_HANDLE handle, LPVOID buffer, DWORD size, LPDWORD sent) {
    // Fetched before answer() starts, so it is asked for on every FT_Write, even one that an
    // injected failure then answers. Inside the work it would be skipped for those calls.
    const std::uint32_t frame = simulation.nextFrameNumber();
    return answer("FT_Write", {handleName(handle), pointer(buffer), number(size), pointer(sent)}, [&](Call& call) {
        const FT_STATUS status = simulation.write(handle, buffer, size, sent, frame);
        if (status == FT_OK) {
            call.out("sent", number(*sent));
            const std::uint8_t* bytes = static_cast<const std::uint8_t*>(buffer);
            // Shows all `size` bytes the caller offered, not just those sent: a short write of 2
            // out of 5 logs sent=2 followed by five bytes.
            if (size != 0 && call.logged()) call.out("bytes", sim::hexBytes(sim::Bytes(bytes, bytes + size)));
        }
        return status;
    });
}

VIRTUAL_ADAPTER_EXPORT FT_STATUS D2XX_API FT_SetBaudRate(FT_HANDLE handle, ULONG baudRate) {
    return answer("FT_SetBaudRate", {handleName(handle), number(baudRate)}, [&](Call&) {
        return record(handle, [&](sim::PortSettings& settings) {
            settings.baudRate = baudRate;
            // A rate of 0 is recorded as asked but leaves lineRate alone: after 115200 and then 0,
            // baudRate is 0 and lineRate still 115200.
            if (baudRate != 0) settings.lineRate = baudRate;
        });
    });
}

VIRTUAL_ADAPTER_EXPORT FT_STATUS D2XX_API FT_SetDivisor(FT_HANDLE handle, USHORT divisor) {
    return answer("FT_SetDivisor", {handleName(handle), number(divisor)}, [&](Call&) {
        return record(handle, [&](sim::PortSettings& settings) {
            settings.divisor = divisor;
            // The later of FT_SetBaudRate and FT_SetDivisor decides lineRate. baudRate keeps its
            // old value here, so the two can differ.
            settings.lineRate = sim::rateOfDivisor(divisor);
        });
    });
}

VIRTUAL_ADAPTER_EXPORT FT_STATUS D2XX_API FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR wordLength,
                                                                    UCHAR stopBits, UCHAR parity) {
    return answer("FT_SetDataCharacteristics",
                  {handleName(handle), number(wordLength), number(stopBits), number(parity)}, [&](Call&) {
        return record(handle, [&](sim::PortSettings& settings) {
            settings.wordLength = wordLength;
            // stopBits and parity are D2XX codes, not counts: 8, 0, 0 means eight data bits, one
            // stop bit and no parity.
            settings.stopBits = stopBits;
            settings.parity = parity;
        });
    });
}

VIRTUAL_ADAPTER_EXPORT FT_STATUS D2XX_API FT_SetFlowControl(FT_HANDLE handle, USHORT flowControl, UCHAR xon,
                                                            UCHAR xoff) {
    return answer("FT_SetFlowControl", {handleName(handle), number(flowControl), number(xon), number(xoff)},
                  [&](Call&) {
        return record(handle, [&](sim::PortSettings& settings) {
            settings.flowControl = flowControl;
            settings.xon = xon;
            settings.xoff = xoff;
        });
    });
}

VIRTUAL_ADAPTER_EXPORT FT_STATUS D2XX_API FT_SetDtr(FT_HANDLE handle) {
    return answer("FT_SetDtr", {handleName(handle)}, [&](Call&) {
        return record(handle, [](sim::PortSettings& settings) { settings.dtr = true; });
    });
}

VIRTUAL_ADAPTER_EXPORT FT_STATUS D2XX_API FT_ClrDtr(FT_HANDLE handle) {
    return answer("FT_ClrDtr", {handleName(handle)}, [&](Call&) {
        return record(handle, [](sim::PortSettings& settings) { settings.dtr = false; });
    });
}

VIRTUAL_ADAPTER_EXPORT FT_STATUS D2XX_API FT_SetRts(FT_HANDLE handle) {
    return answer("FT_SetRts", {handleName(handle)}, [&](Call&) {
        return record(handle, [](sim::PortSettings& settings) { settings.rts = true; });
    });
}

VIRTUAL_ADAPTER_EXPORT FT_STATUS D2XX_API FT_ClrRts(FT_HANDLE handle) {
    return answer("FT_ClrRts", {handleName(handle)}, [&](Call&) {
        return record(handle, [](sim::PortSettings& settings) { settings.rts = false; });
    });
}

VIRTUAL_ADAPTER_EXPORT FT_STATUS D2XX_API FT_SetBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode) {
    return answer("FT_SetBitMode", {handleName(handle), number(mask), number(mode)}, [&](Call&) {
        return record(handle, [&](sim::PortSettings& settings) {
            settings.bitMask = mask;
            settings.bitMode = mode;
        });
    });
}

VIRTUAL_ADAPTER_EXPORT FT_STATUS D2XX_API FT_GetBitMode(FT_HANDLE handle, PUCHAR mode) {
    return answer("FT_GetBitMode", {handleName(handle), pointer(mode)}, [&](Call& call) {
        const FT_STATUS status = simulation.bitMode(handle, mode);
        if (status == FT_OK) call.out("mode", number(*mode));
        return status;
    });
}

#ifndef VIRTUAL_ADAPTER_WITHOUT_FT_GetComPortNumber
VIRTUAL_ADAPTER_EXPORT FT_STATUS D2XX_API FT_GetComPortNumber(FT_HANDLE handle, LPLONG port) {
    return answer("FT_GetComPortNumber", {handleName(handle), pointer(port)}, [&](Call& call) {
        const FT_STATUS status = simulation.comPort(handle, port);
        if (status == FT_OK) call.out("port", number(*port));
        return status;
    });
}
#endif

VIRTUAL_ADAPTER_EXPORT FT_STATUS D2XX_API FT_Purge(FT_HANDLE handle, ULONG mask) {
    return answer("FT_Purge", {handleName(handle), number(mask)}, [&](Call& call) {
        // Goes to the log alone: FT_Purge has no out-parameter through which the caller could
        // learn how much was dropped.
        std::size_t purged = 0;
        const FT_STATUS status = simulation.purge(handle, mask, purged);
        if (status == FT_OK) call.out("purged", number(static_cast<long long>(purged)));
        return status;
    });
}

#ifndef VIRTUAL_ADAPTER_WITHOUT_FT_SetLatencyTimer
VIRTUAL_ADAPTER_EXPORT FT_STATUS D2XX_API FT_SetLatencyTimer(FT_HANDLE handle, UCHAR milliseconds) {
    return answer("FT_SetLatencyTimer", {handleName(handle), number(milliseconds)}, [&](Call&) {
        // Calls configure() rather than record() because this change can refuse its value. The
        // check needs the handle's settings to run at all, so a handle without any never gets as
        // far as the range check.
        return simulation.configure(handle, [&](sim::PortSettings& settings) -> FT_STATUS {
            // Accepts 2 to 255, the upper end being all a UCHAR can hold; 0 and 1 leave the
            // previous value in place.
            if (milliseconds < 2) return FT_INVALID_PARAMETER;
            settings.latencyTimer = milliseconds;
            return FT_OK;
        });
    });
}
#endif

#ifndef VIRTUAL_ADAPTER_WITHOUT_FT_SetChars
VIRTUAL_ADAPTER_EXPORT FT_STATUS D2XX_API FT_SetChars(FT_HANDLE handle, UCHAR event, UCHAR eventEnabled, UCHAR error,
                                                      UCHAR errorEnabled) {
    return answer("FT_SetChars",
                  {handleName(handle), number(event), number(eventEnabled), number(error), number(errorEnabled)},
                  [&](Call&) {
        return record(handle, [&](sim::PortSettings& settings) {
            settings.eventChar = event;
            // Zero is a usable event character, so eventChar alone cannot say whether one is set;
            // a reader has to check eventCharEnabled first. The error pair works likewise.
            settings.eventCharEnabled = eventEnabled;
            settings.errorChar = error;
            settings.errorCharEnabled = errorEnabled;
        });
    });
}
#endif
