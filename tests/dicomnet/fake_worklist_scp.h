// A worklist server that misbehaves on purpose: it answers every C-FIND with the given
// answers repeated up to a count, whatever the query asked. Runs on a thread of the test on
// a free loopback port until it goes.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

class FakeWorklistScp {
public:
    FakeWorklistScp(std::vector<std::shared_ptr<DcmDataset>> answers, size_t count);
    ~FakeWorklistScp();
    // Listens; false when the port cannot be opened.
    bool Start();
    uint16_t port() const { return port_; }
    // Answers sent so far (stops early when the querier goes away).
    size_t sent() const { return sent_; }

private:
    void Serve();
    void Answer(struct T_ASC_Association* assoc);

    std::vector<std::shared_ptr<DcmDataset>> answers_;
    size_t count_;
    uint16_t port_ = 0;
    struct T_ASC_Network* net_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> sent_{0};
    std::thread thread_;
};
