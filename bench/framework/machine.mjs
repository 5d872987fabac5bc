// The machine's load around one benchmark, printed as the other benchmarks print it: the load
// average and core count at the start and the end, and a warning when the load average went
// over half the cores (then the figures are not comparable).
import os from 'node:os';

export function machine(name) {
  const cores = os.cpus().length;
  let highest = os.loadavg()[0];
  console.log(`${name}: start: load average ${highest.toFixed(2)} on ${cores} cores`);
  return {
    // Call after every round.
    sample() {
      highest = Math.max(highest, os.loadavg()[0]);
    },
    finish() {
      const end = os.loadavg()[0];
      highest = Math.max(highest, end);
      console.log(`${name}: end: load average ${end.toFixed(2)} on ${cores} cores (highest seen ${highest.toFixed(2)})`);
      if (highest > cores / 2) console.log(`${name}: noisy machine: figures not comparable`);
    },
  };
}
