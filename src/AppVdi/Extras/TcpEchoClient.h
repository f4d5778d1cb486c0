#pragma once

// The TCP echo check's client: connects to 127.0.0.1 at a port, sends one short text a
// second after the connection is up and expects exactly that text back as the first data.
// Prints its progress ("Connecting...", "Connected", "got echo!", "Socket error: <text>",
// "Break thread!") and stops its message thread when the check ends. A message object
// owned by its thread.
//
// Usage (in a message thread's run function):
//     new AppVdi::Extras::ClientTest(port, outcome);  // the thread destroys it at its stop

#include <atomic>

#include <boost/shared_ptr.hpp>

#include "ObNet/ITcpSocket.h"
#include "ObNet/TcpSocket.h"
#include "Utils/ByteArray.h"
#include "iCore/MsgObject.h"

namespace AppVdi::Extras {

// How the check ended, for the exit code; read once the thread has stopped.
enum class EchoOutcome { Running, Echoed, SocketError, CheckFailed };

class ClientTest : public iCore::MsgObject, public ObNet::ITcpSocketToUser {
public:
    // The text sent; any short ASCII line the peer returns unchanged.
    static constexpr const char* c_text = "TcpClientEchoTest: hello, echo!";
    static constexpr int c_sendDelayMs = 1000;

    // port: 1..65535.
    ClientTest(int port, std::atomic<EchoOutcome>& outcome);
    ~ClientTest() override;

    ClientTest(const ClientTest&) = delete;
    ClientTest& operator=(const ClientTest&) = delete;

private:
    // ObNet::ITcpSocketToUser
    void Connected(const ObNet::SocketIdBase*) override;
    void ReceiveData(boost::shared_ptr<ObNet::SocketData> data) override;
    void Error(boost::shared_ptr<ObNet::SocketError> error) override;

    void SendTestMessage();
    // A broken expectation about the peer's bytes: named on the console, and the check ends.
    void CheckFailed(const char* condition);
    void BreakThread(EchoOutcome outcome);

    std::atomic<EchoOutcome>& m_outcome;
    ObNet::TcpSocket m_socket;
    Utils::ByteArray m_waitData;  // the text sent; empty until then
};

}  // namespace AppVdi::Extras
