'use strict';
// A fake streaming service for the tests: Arrow Flight GetFlightInfo and
// DoGet over gRPC, its batches written by the Arrow project's JavaScript
// library. See README.md for the options, tickets and the sample pattern.
const fs = require('fs');
const net = require('net');
const path = require('path');
const grpc = require('@grpc/grpc-js');
const protoLoader = require('@grpc/proto-loader');
const batches = require('./arrow_batches.js');

const PROTO = path.join(__dirname, '..', '..', 'arrow_flight', 'schema', 'flight.proto');
const NS_PER_SECOND = 1000000000n;
const REUSE_URI = 'arrow-flight-reuse-connection://?';

function parseArgs(argv) {
  const options = {
    port: 0, host: '127.0.0.1', record: null, streamEndpoints: [{ locations: [], ticket: {} }],
    describeEndpoints: [{ locations: [], ticket: {} }], flightInfoError: null,
    describeExtraRows: [], flightInfoDelayMs: 0, dump: null, out: null,
  };
  for (let i = 0; i < argv.length; ++i) {
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${argv[i]} needs a value`);
      return argv[++i];
    };
    switch (argv[i]) {
      case '--port': options.port = Number(value()); break;
      case '--host': options.host = value(); break;
      case '--record': options.record = value(); break;
      case '--stream-endpoints': options.streamEndpoints = JSON.parse(value()); break;
      case '--describe-endpoints': options.describeEndpoints = JSON.parse(value()); break;
      case '--describe-extra-rows': options.describeExtraRows = JSON.parse(value()); break;
      case '--flight-info-error': options.flightInfoError = value(); break;
      case '--flight-info-delay-ms': options.flightInfoDelayMs = Number(value()); break;
      case '--dump': {
        // "@FILE" reads the ticket from a file: long channel lists exceed an argument's size limit.
        const text = value();
        options.dump = JSON.parse(text.startsWith('@') ? fs.readFileSync(text.slice(1), 'utf8') : text);
        break;
      }
      case '--out': options.out = value(); break;
      default: throw new Error(`unknown option ${argv[i]}`);
    }
  }
  return options;
}

function record(options, entry) {
  if (options.record) fs.appendFileSync(options.record, `${JSON.stringify(entry)}\n`);
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// The FlightData messages of one ticket, in order; a function entry is an
// action of the reply itself (an error status, silence).
function* replyMessages(ticket, options) {
  const channels = (ticket.channels || []).map(batches.parseChannel).filter((c) => c);
  const prefix = (header) => {
    if (!ticket.prefix) return header;
    const framed = Buffer.alloc(8 + header.length);
    framed.writeUInt32LE(0xFFFFFFFF, 0);
    framed.writeInt32LE(header.length, 4);
    header.copy(framed, 8);
    return framed;
  };
  const message = ({ header, body }) => ({ data_header: prefix(header), data_body: body });

  if (ticket.kind === 'columns') {
    for (const m of batches.ipcMessages([batches.columnsBatch(ticket.columns)])) yield message(m);
    return;
  }
  if (ticket.kind === 'describe') {
    const extraRows = ticket.extra_rows ?? options.describeExtraRows;
    for (const m of batches.ipcMessages([batches.descriptionBatch(channels, extraRows)])) {
      yield message(m);
    }
    return;
  }

  const schema = batches.dataSchema(channels);
  const start = ticket.start ?? 1400000000;
  const startNs = BigInt(Math.floor(start)) * NS_PER_SECOND + BigInt(Math.round((start - Math.floor(start)) * 1e9));
  const duration = ticket.duration ?? 1;
  const blockNs = BigInt(Math.round(duration * 1e9));
  const faults = new Map((ticket.faults || []).map((f) => [f.at, f.kind]));
  let schemaSent = false;
  const blockMessages = (batch) => {
    const all = batches.ipcMessages([batch]);
    const out = schemaSent ? all.slice(1) : all;
    schemaSent = true;
    return out.map(message);
  };
  const schemaOnce = () => (schemaSent ? [] : blockMessages(batches.emptyBatch(schema)).slice(0, 1));

  let timeNs = startNs;
  let previousNs = null;
  const count = ticket.blocks ?? 3;
  for (let index = 0; index < count; ++index) {
    const fault = faults.get(index);
    let blockTime = timeNs;
    if (fault === 'end') return;
    if (fault === 'error') { yield () => ({ code: grpc.status.UNAVAILABLE, details: 'fake service failure' }); return; }
    if (fault === 'silent') { yield () => 'silent'; return; }
    if (fault === 'gap') blockTime = timeNs + blockNs;
    if (fault === 'repeat' && previousNs !== null) blockTime = previousNs;
    if (fault === 'older') blockTime = timeNs - 2n * blockNs;
    if (fault === 'empty_batch') yield* blockMessages(batches.emptyBatch(schema));
    if (fault === 'garbage_header') {
      yield* schemaOnce();
      yield { data_header: Buffer.from('not a flatbuffer message header'), data_body: Buffer.alloc(0) };
    }
    if (fault === 'oversize') {
      yield* schemaOnce();
      yield { data_header: Buffer.alloc(8), data_body: Buffer.alloc(257 * 1024 * 1024) };
      return;
    }
    const messages = blockMessages(batches.dataBatch(schema, channels, blockTime, blockTime - startNs, blockNs,
      ticket.nulls ?? true));
    if (fault === 'truncated_body') {
      const last = messages[messages.length - 1];
      last.data_body = last.data_body.subarray(0, Math.floor(last.data_body.length / 2));
    }
    yield* messages;
    previousNs = blockTime;
    timeNs = blockTime + blockNs;
  }
}

async function serveDoGet(call, options, server) {
  const ticketText = Buffer.from(call.request.ticket || []).toString('utf8');
  record(options, { rpc: 'DoGet', server, ticket: ticketText });
  let ticket;
  try {
    ticket = JSON.parse(ticketText);
  } catch (e) {
    call.emit('error', { code: grpc.status.INVALID_ARGUMENT, details: 'unknown ticket' });
    return;
  }
  let cancelled = false;
  call.on('cancelled', () => { cancelled = true; record(options, { rpc: 'DoGet cancelled', server, ticket: ticketText }); });
  for (const item of replyMessages(ticket, options)) {
    if (cancelled) return;
    if (typeof item === 'function') {
      const action = item();
      if (action === 'silent') {
        while (!cancelled) await sleep(20);
        return;
      }
      call.emit('error', action);
      return;
    }
    if (!call.write(item)) await new Promise((resolve) => call.once('drain', resolve));
    if (ticket.pause_ms) await sleep(ticket.pause_ms);
  }
  call.end();
}

function location(spec, ports) {
  if (spec === '@self') return `grpc://127.0.0.1:${ports.main}`;
  if (spec === '@second') return `grpc://127.0.0.1:${ports.second}`;
  if (spec === '@unreachable') return `grpc://127.0.0.1:${ports.unreachable}`;
  if (spec === '@reuse') return REUSE_URI;
  return spec;
}

function flightInfo(descriptor, options, ports) {
  const command = JSON.parse(Buffer.from(descriptor.cmd || []).toString('utf8'));
  const args = command.args || {};
  const describe = command.request === 'Describe';
  const endpoints = (describe ? options.describeEndpoints : options.streamEndpoints).map((endpoint) => {
    const out = { location: (endpoint.locations || []).map((spec) => ({ uri: location(spec, ports) })) };
    if (endpoint.ticket !== null && endpoint.ticket !== undefined) {
      const ticket = { ...endpoint.ticket, kind: describe ? 'describe' : 'data', channels: args.channels || [] };
      out.ticket = { ticket: Buffer.from(JSON.stringify(ticket)) };
    }
    return out;
  });
  return { endpoint: endpoints, total_records: -1, total_bytes: -1 };
}

function flightService(options, ports, server) {
  return {
    async GetFlightInfo(call, callback) {
      const descriptor = call.request;
      if (options.flightInfoDelayMs) await sleep(options.flightInfoDelayMs);
      record(options, {
        rpc: 'GetFlightInfo', server, type: descriptor.type,
        cmd: Buffer.from(descriptor.cmd || []).toString('utf8'), path: descriptor.path || [],
      });
      if (options.flightInfoError) {
        callback({ code: grpc.status[options.flightInfoError], details: 'fake flight info failure' });
        return;
      }
      try {
        callback(null, flightInfo(descriptor, options, ports));
      } catch (e) {
        callback({ code: grpc.status.INVALID_ARGUMENT, details: `bad command: ${e.message}` });
      }
    },
    DoGet(call) {
      serveDoGet(call, options, server).catch((e) => {
        call.emit('error', { code: grpc.status.INTERNAL, details: String(e) });
      });
    },
  };
}

function bind(server, host, port) {
  const address = host.includes(':') ? `[${host}]:${port}` : `${host}:${port}`;
  return new Promise((resolve, reject) => {
    server.bindAsync(address, grpc.ServerCredentials.createInsecure(), (error, bound) => {
      if (error) reject(error); else resolve(bound);
    });
  });
}

// A port on which nothing listens: taken from the system, then released.
function closedPort() {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Writes the FlightData of one ticket to a file: per message a u32 header
// length, a u32 body length (both little-endian), the header, the body.
function dump(options) {
  const parts = [];
  for (const item of replyMessages(options.dump, options)) {
    if (typeof item === 'function') continue;
    const lengths = Buffer.alloc(8);
    lengths.writeUInt32LE(item.data_header.length, 0);
    lengths.writeUInt32LE(item.data_body.length, 4);
    parts.push(lengths, item.data_header, item.data_body);
  }
  fs.writeFileSync(options.out, Buffer.concat(parts));
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  if (options.dump) {
    dump(options);
    return;
  }
  const definition = protoLoader.loadSync(PROTO, { keepCase: true, longs: String, enums: Number, defaults: true });
  const service = grpc.loadPackageDefinition(definition).arrow.flight.protocol.FlightService.service;
  const serverOptions = { 'grpc.max_send_message_length': -1, 'grpc.max_receive_message_length': -1 };
  const main = new grpc.Server(serverOptions);
  const second = new grpc.Server(serverOptions);
  const ports = { unreachable: await closedPort() };
  main.addService(service, flightService(options, ports, 'main'));
  second.addService(service, flightService(options, ports, 'second'));
  ports.main = await bind(main, options.host, options.port);
  ports.second = await bind(second, '127.0.0.1', 0);
  console.log(`listening on ${options.host}:${ports.main}`);
  console.log(`second server listening on 127.0.0.1:${ports.second}`);
  const stop = () => { main.forceShutdown(); second.forceShutdown(); process.exit(0); };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main().catch((e) => {
  console.error(`fake streaming service: ${e.message}`);
  process.exit(1);
});
