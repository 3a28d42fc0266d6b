// Costs of the I/O layer, each beside the plain system calls doing the same work so that the ratio shows what our
// layer adds: loopback TCP throughput and round-trip latency through our connections (io_bench_tcp.cc), and random
// 4 KiB reads and writes through the disk stack at queue depth 1 and 32 (io_bench_disk.cc).
