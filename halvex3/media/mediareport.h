// What the media layer tells the layers above it. Media includes none of
// them: the logic layer installs the receiver at start-up and turns each
// report into its own messages.
//
// Reports come from the player libraries' threads. With no receiver
// installed a report goes nowhere.
#pragma once

#include <memory>

class IMediaReporter {
public:
    virtual ~IMediaReporter() = default;
    // A player library could not decode the stream of decode port `port`
    // (`errorCode` is its reason; an encrypted stream asks for a password).
    virtual void DecodeError(int port, int errorCode) = 0;
};

// Installs the receiver; null removes it. A report already on its way
// finishes with the receiver it started with, which it keeps alive.
void SetMediaReporter(std::shared_ptr<IMediaReporter> reporter);

// Hands the report to the installed receiver, outside any lock.
void ReportDecodeError(int port, int errorCode);
