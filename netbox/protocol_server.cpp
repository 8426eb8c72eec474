/*
 * Overrides request execution so that only the box's registered methods run, and every refusal or
 * failure comes back to the client as an XML-RPC fault rather than an exception.
 */
#include "protocol_server.h"

#include <flxmlrpc/XmlRpcException.h>
#include <flxmlrpc/XmlRpcServerMethod.h>
#include <flxmlrpc/XmlRpcValue.h>

namespace {
// Caps how much of a requested name is echoed in the fault, so a very long name yields at most 64
// characters of it.
constexpr size_t kNameShown = 64;  // of an unknown method's name in the fault
}

std::string ProtocolServer::executeRequest(const std::string& request) {
    XmlRpc::XmlRpcValue params, result;
    const std::string name = parseRequest(request, params);
    // The comparison matches every name that starts with "system.", so all built-ins are refused.
    if (name.compare(0, 7, "system.") == 0 || !findMethod(name))
        return generateFaultResponse("unknown method: " + name.substr(0, kNameShown));
    try {
        if (!executeMethod(name, params, result))
            return generateFaultResponse("unknown method: " + name.substr(0, kNameShown));
    } catch (const XmlRpc::XmlRpcException& fault) {
        // The library's exception keeps both its message and its numeric code in the fault.
        return generateFaultResponse(fault.getMessage(), fault.getCode());
    }
    return generateResponse(result.toXml());
}
