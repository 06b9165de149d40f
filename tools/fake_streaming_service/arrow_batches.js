'use strict';
// Builds the service's record batches with the Arrow project's own library
// and cuts its IPC stream into the (header, body) pairs of FlightData.
const arrow = require('apache-arrow');

const ELEMENT_TYPES = {
  int8: () => new arrow.Int8(),
  int16: () => new arrow.Int16(),
  int32: () => new arrow.Int32(),
  int64: () => new arrow.Int64(),
  float32: () => new arrow.Float32(),
  float64: () => new arrow.Float64(),
  uint8: () => new arrow.Uint8(),
  uint16: () => new arrow.Uint16(),
  uint32: () => new arrow.Uint32(),
  uint64: () => new arrow.Uint64(),
};

const SCALAR_TYPES = {
  ...ELEMENT_TYPES,
  float16: () => new arrow.Float16(),
  utf8: () => new arrow.Utf8(),
};

const TYPED_ARRAYS = {
  int8: Int8Array, int16: Int16Array, int32: Int32Array, int64: BigInt64Array,
  float32: Float32Array, float64: Float64Array, uint8: Uint8Array,
  uint16: Uint16Array, uint32: Uint32Array, uint64: BigUint64Array,
};

// A channel's type and rate come from its name: "<anything>-<TYPE>_<RATE>",
// optionally followed by "_<suffix>", e.g. "X1:FAKE-FLOAT64_16".
function parseChannel(name) {
  const match = /-(INT8|INT16|INT32|INT64|FLOAT32|FLOAT64|UINT8|UINT16|UINT32|UINT64)_(\d+)(_[^-]*)?$/i.exec(name);
  if (!match) return null;
  return { name, type: match[1].toLowerCase(), rate: Number(match[2]) };
}

// The documented sample pattern: see README.md.
function isNull(channelIndex, k) {
  return (k + channelIndex) % 17 === 16;
}
function sampleValue(type, channelIndex, k) {
  const base = (channelIndex * 31 + k) % 100;
  switch (type) {
    case 'int8': case 'int16': case 'int32': return base - 50;
    case 'int64': return BigInt(base - 50);
    case 'uint64': return BigInt(base);
    case 'float32': case 'float64': return base / 4;
    default: return base;
  }
}

function channelField(channel) {
  const element = new arrow.Field('item', ELEMENT_TYPES[channel.type](), true);
  return new arrow.Field(channel.name, new arrow.List(element), true,
    new Map([['rate', String(channel.rate)]]));
}

function dataSchema(channels) {
  return new arrow.Schema([new arrow.Field('time', new arrow.Int64(), false), ...channels.map(channelField)]);
}

// One channel's samples [first, first + count) of the stream, as a one-row list.
function listData(field, channel, channelIndex, first, count, withNulls) {
  const values = new TYPED_ARRAYS[channel.type](count);
  const bitmap = new Uint8Array(Math.ceil(count / 8));
  let nulls = 0;
  for (let i = 0; i < count; ++i) {
    const k = first + i;
    if (withNulls && isNull(channelIndex, k)) { ++nulls; continue; }
    values[i] = sampleValue(channel.type, channelIndex, k);
    bitmap[i >> 3] |= 1 << (i & 7);
  }
  const child = arrow.makeData({
    type: field.type.children[0].type, length: count, data: values,
    nullBitmap: nulls ? bitmap : undefined, nullCount: nulls,
  });
  return arrow.makeData({ type: field.type, length: 1, valueOffsets: new Int32Array([0, count]), child });
}

const NS_PER_SECOND = 1000000000n;

// The index of the channel's first grid sample at or after `offsetNs` from the
// stream's start, sample k lying at k / rate seconds: a block holds the grid
// samples of its time span, so rates that are not a whole number of samples
// per block still give every sample exactly once.
function gridIndex(rate, offsetNs) {
  const scaled = BigInt(rate) * offsetNs;
  const quotient = scaled / NS_PER_SECOND;  // rounded toward zero
  return Number(quotient * NS_PER_SECOND < scaled ? quotient + 1n : quotient);
}

// A data batch: the block time (GPS ns) and, per channel, the grid samples of
// the block's span [offsetNs, offsetNs + lengthNs) from the stream's start.
function dataBatch(schema, channels, timeNs, offsetNs, lengthNs, withNulls = true) {
  const children = [arrow.makeData({ type: new arrow.Int64(), length: 1, data: new BigInt64Array([timeNs]) })];
  channels.forEach((channel, c) => {
    const first = gridIndex(channel.rate, offsetNs);
    const count = gridIndex(channel.rate, offsetNs + lengthNs) - first;
    children.push(listData(schema.fields[c + 1], channel, c, first, count, withNulls));
  });
  const data = arrow.makeData({ type: new arrow.Struct(schema.fields), length: 1, children });
  return batchOf(schema, data);
}

// A record batch of `data`, which already fits `schema`. The library's
// constructor reconciles the two with a field-by-name search per field, which
// takes about a second per batch for 20,000 channels; a data batch is built
// to fit, so the batch is made as that constructor leaves it (the locked
// apache-arrow 21 keeps just these three members).
function batchOf(schema, data) {
  return Object.assign(Object.create(arrow.RecordBatch.prototype), { schema, data, _metadata: new Map() });
}

// A batch of no rows: it has no block time.
function emptyBatch(schema) {
  const children = schema.fields.map((f) => arrow.makeData({ type: f.type, length: 0, ...(f.type.children?.length ? { valueOffsets: new Int32Array([0]), child: arrow.makeData({ type: f.type.children[0].type, length: 0 }) } : {}) }));
  return new arrow.RecordBatch(schema, arrow.makeData({ type: new arrow.Struct(schema.fields), length: 0, children }));
}

// A batch laid out column by column, for shapes the service never sends:
// [{name, type | list, metadata, values}], 64-bit values given as texts.
function columnsBatch(columns) {
  const vectors = columns.map((column) => {
    const element = SCALAR_TYPES[column.type ?? column.list]();
    const big = /64$/.test(column.type ?? column.list) && !/float/.test(column.type ?? column.list);
    const convert = (v) => (v === null ? null : big ? BigInt(v) : v);
    const type = column.list ? new arrow.List(new arrow.Field('item', element, true)) : element;
    const values = column.values.map((v) => (column.list ? (v === null ? null : v.map(convert)) : convert(v)));
    return arrow.vectorFromArray(values, type);
  });
  const fields = columns.map((column, i) => new arrow.Field(column.name, vectors[i].type, true,
    new Map(Object.entries(column.metadata || {}))));
  const schema = new arrow.Schema(fields);
  const length = vectors.length ? vectors[0].length : 0;
  const data = arrow.makeData({ type: new arrow.Struct(fields), length, children: vectors.map((v) => v.data[0]) });
  return new arrow.RecordBatch(schema, data);
}

const DESCRIPTION_COLUMNS = [
  ['channel', () => new arrow.Utf8()],
  ['data_type', () => new arrow.Utf8()],
  ['sample_rate', () => new arrow.Int32()],
  ['publisher', () => new arrow.Utf8()],
  ['partition_id', () => new arrow.Utf8()],
  ['partition_index', () => new arrow.Uint32()],
  ['stride', () => new arrow.Uint64()],
  ['max_latency', () => new arrow.Uint64()],
];

// Description rows: every third row has no publisher, every odd row no
// max_latency. `rows` may add rows of its own (any column null or odd).
function descriptionBatch(channels, extraRows = []) {
  const rows = channels.map((channel, i) => ({
    channel: channel.name, data_type: channel.type, sample_rate: channel.rate,
    publisher: i % 3 === 2 ? null : 'fake', partition_id: `p${i}`, partition_index: i,
    stride: 1n, max_latency: i % 2 === 1 ? null : 1000n,
  }));
  rows.push(...extraRows.map((row) => ({
    ...row,
    stride: row.stride == null ? null : BigInt(row.stride),
    max_latency: row.max_latency == null ? null : BigInt(row.max_latency),
  })));
  const fields = DESCRIPTION_COLUMNS.map(([name, type]) => new arrow.Field(name, type(), true));
  const vectors = {};
  fields.forEach((field) => {
    vectors[field.name] = arrow.vectorFromArray(rows.map((row) => row[field.name] ?? null), field.type);
  });
  return new arrow.Table(vectors).batches[0];
}

// The IPC messages of a stream of `batches` (the schema first), each as the
// flatbuffer header without its 8-byte prefix and the body.
function ipcMessages(batches) {
  const bytes = arrow.RecordBatchStreamWriter.writeAll(batches).toUint8Array(true);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const messages = [];
  let at = 0;
  while (at + 8 <= bytes.length) {
    const marker = view.getUint32(at, true);
    const length = view.getInt32(at + 4, true);
    if (marker !== 0xFFFFFFFF || length === 0) break;
    const header = bytes.subarray(at + 8, at + 8 + length);
    const bodyLength = Number(arrow.Message.decode(header).bodyLength);
    const body = bytes.subarray(at + 8 + length, at + 8 + length + bodyLength);
    messages.push({ header: Buffer.from(header), body: Buffer.from(body) });
    at += 8 + length + bodyLength;
  }
  return messages;
}

module.exports = { parseChannel, dataSchema, dataBatch, emptyBatch, descriptionBatch, columnsBatch, ipcMessages };
