#!/usr/bin/env bash
# Writes seed inputs for flight_data_fuzz from the fake streaming service's
# replies into the directory given (default: flight_data_seeds beside this script).
set -euo pipefail
out="${1:-$(dirname "$0")/flight_data_seeds}"
server="$(dirname "$0")/../../tools/fake_streaming_service/server.js"
mkdir -p "$out"
all_types='["X1:T-INT8_16","X1:T-INT16_32","X1:T-INT32_64","X1:T-INT64_16","X1:T-FLOAT32_128","X1:T-FLOAT64_16","X1:T-UINT8_16","X1:T-UINT16_32","X1:T-UINT32_16","X1:T-UINT64_16"]'
node "$server" --dump "{\"kind\":\"data\",\"blocks\":2,\"channels\":$all_types}" --out "$out/data_all_types"
node "$server" --dump "{\"kind\":\"data\",\"blocks\":1,\"duration\":0.0625,\"prefix\":true,\"channels\":$all_types}" --out "$out/data_prefixed"
node "$server" --dump "{\"kind\":\"data\",\"blocks\":2,\"channels\":[\"X1:A-FLOAT64_16\"],\"faults\":[{\"at\":1,\"kind\":\"empty_batch\"}]}" --out "$out/data_empty_batch"
node "$server" --dump "{\"kind\":\"describe\",\"channels\":$all_types,\"extra_rows\":[{\"channel\":\"X1:N\",\"data_type\":null,\"sample_rate\":16}]}" --out "$out/describe"
node "$server" --dump '{"kind":"columns","columns":[{"name":"time","type":"int64","values":["1"]},{"name":"h","list":"float16","metadata":{"rate":"16"},"values":[[1]]},{"name":"s","list":"utf8","metadata":{"rate":"1e3"},"values":[["a",null]]},{"name":"p","type":"int32","metadata":{"rate":"NaN"},"values":[1]}]}' --out "$out/columns"
