// The nodes of a door server: a call without a drop file takes the lowest
// free node of VN_NODES by its lock in the run directory, node<N>.lock,
// the very lock a door that has node<N>.sock holds (attach.cpp), so
// vn-attach lists these nodes as any other. The flock is held until the
// process ends, however it ends: the kernel drops it then.
#pragma once

// Takes the lowest free node of VN_NODES ("N" or "N-M", 1 to 65535;
// VN_NODES_FIRST-VN_NODES_LAST when unset or unreadable): 1 with it in
// `*node`; 0 when every node is held (the pool is full); -1 when the run
// directory cannot be had (logged), so no node can be told apart.
int posix_node_pool_take(int *node);
// Non-zero when this process holds node `node`'s lock from the pool.
int posix_node_pool_holds(int node);
