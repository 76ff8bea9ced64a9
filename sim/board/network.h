// The board's network: a network namespace of its own holding the loopback
// interface and veth interfaces ("eth0"; with a bond also "eth1" and
// "bond0"), all up. The other end of each veth pair lives in a second
// namespace that only boardsim holds, so nothing of a board appears among
// the host's interfaces. Both namespaces, and every interface in them,
// vanish when their last holder ends: this object and the board's
// processes.
#ifndef BOARDSIM_NETWORK_H
#define BOARDSIM_NETWORK_H

#include "profile.h"

#include <string>
#include <vector>

namespace boardsim {

// The board's interfaces besides lo, in the order they are made.
struct BoardInterface {
    std::string name;
    std::string mac;
    int mtu;
};
std::vector<BoardInterface> BoardInterfaces(const Profile &profile);

class BoardNetwork {
public:
    BoardNetwork() = default;
    BoardNetwork(const BoardNetwork &) = delete;
    BoardNetwork &operator=(const BoardNetwork &) = delete;
    ~BoardNetwork();

    // Makes both namespaces and the interfaces; false with a message on
    // stderr (it needs the privileges of root).
    bool Create(const Profile &profile);
    // Descriptor of the board's namespace, for setns(2) before the sandbox
    // starts.
    int BoardNamespace() const { return board_; }

private:
    int board_ = -1;
    int peers_ = -1;
};

} // namespace boardsim

#endif
