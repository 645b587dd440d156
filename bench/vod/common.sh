# Shared by the vOD benchmarks: the release tree the tunnel benchmarks also use, with the bench
# targets on, and only this directory's programs built (under the build lock other builds on the
# machine take too). Source it from the repository root.
flock /tmp/fernway-build.lock cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERNWAY_TESTS=OFF \
  -DFERNWAY_BENCH=ON >/dev/null
flock /tmp/fernway-build.lock cmake --build build/bench --target vod_seal_bench vod_tunnel_node >/dev/null
bin=build/bench/bench/vod
