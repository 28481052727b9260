#include "monitor/PushedRequests.h"

#include <unistd.h>

// Push-mode devices are not served yet: the connection is closed unanswered,
// as for a request of a kind the client does not know.
void DispatchPushedRequest(LUX_ADDR_T* /*peer*/, char* /*data*/, uint32_t /*length*/, int socket)
{
    if (socket >= 0)
        close(socket);
}
