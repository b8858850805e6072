// Worker constructors for the roads where a post body has no parse thread: none can be made,
// or the one made fails to run. Rows of [name, constructor] for it.each.
export const FAILING_WORKERS = [
  ['no worker can be made', () => {
    throw new Error('workers are not allowed here');
  }],
  ['the worker fails to run', function FailingWorker() {
    this.postMessage = () => setTimeout(() => this.onerror({ preventDefault() {} }), 0);
    this.terminate = () => {};
  }],
];
