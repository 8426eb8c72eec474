// libflxmlrpc's server with its dispatch narrowed to the box's own methods: the built-in
// "system.multicall" (which nests into itself without end and runs any number of calls in one
// request) and every name that is not a registered method get a fault before anything runs.
#pragma once
#include <flxmlrpc/XmlRpcServer.h>

#include <string>

class ProtocolServer : public XmlRpc::XmlRpcServer {
public:
    std::string executeRequest(const std::string& request) override;
};
