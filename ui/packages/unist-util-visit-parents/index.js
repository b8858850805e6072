// A walk over a syntax tree (unist: Markdown's and HTML's trees alike) that calls a visitor on
// each node with the node's ancestors and its index in its parent, as the Markdown renderer
// and the parser's address literals walk their trees. It takes time in proportion to the tree
// and keeps its own stack, however deep the tree: a walk that gives each parent's children a
// new list of ancestors copies the whole list once per level, which for a body nested a few
// thousand levels deep (one `- ` or `>` per level) costs the page's thread seconds, and a
// walk that recurses once per level runs out of stack.
//
// visitParents(tree, [test], visitor | { enter, exit }, [reverse]), as the package it stands
// in for: `test` (anything unist-util-is takes) chooses the nodes the visitors are called on;
// `enter(node, ancestors, index)` is called before a node's children are walked and
// `exit(node, ancestors, index)` after; `reverse` walks children from last to first. A visitor
// returns nothing or CONTINUE to go on, SKIP (enter only) to pass over the node's children,
// EXIT to end the walk, an index to go on at that child of the parent (after this node's
// children, for enter), or a list of an action and an index. The children are read as they are
// at each step, so a visitor may change the children of the node's parent.
//
// The list of ancestors is the walk's own stack: it holds the node's ancestors while the
// visitor runs, and a visitor that keeps them after it returns keeps a copy.
import { convert } from 'unist-util-is';

export const CONTINUE = true;
export const EXIT = false;
export const SKIP = 'skip';

const NOTHING = [];

// A visitor's answer as [action, index?].
function asResult(value) {
  if (Array.isArray(value)) return value;
  if (typeof value === 'number') return [CONTINUE, value];
  return value === null || value === undefined ? NOTHING : [value];
}

function visitorsOf(visitors) {
  if (typeof visitors === 'function') return { enter: visitors, exit: undefined };
  if (!visitors || typeof visitors !== 'object') {
    throw new Error(`visitParents: the visitor is ${visitors}, not a function or an object of visitors`);
  }
  const { enter, exit } = visitors;
  if (enter !== null && enter !== undefined && typeof enter !== 'function') {
    throw new Error(`visitParents: visitors.enter is ${enter}, not a function`);
  }
  if (typeof exit !== 'function') {
    throw new Error(`visitParents: visitors.exit is ${exit}, not a function (an enter visitor alone is passed as the function itself)`);
  }
  return { enter: enter ?? undefined, exit };
}

export function visitParents(tree, testOrVisitors, visitorsOrReverse, reverse) {
  if (!tree || typeof tree !== 'object') throw new Error(`visitParents: the tree is ${tree}, not a node`);
  // A third argument that is a visitor (or visitors) means the second is a test.
  const withTest = typeof visitorsOrReverse === 'function' || (visitorsOrReverse && typeof visitorsOrReverse === 'object');
  const check = withTest ? testOrVisitors : undefined;
  const backwards = Boolean(withTest ? reverse : visitorsOrReverse);
  const { enter, exit } = visitorsOf(withTest ? visitorsOrReverse : testOrVisitors);
  const is = convert(check);
  const step = backwards ? -1 : 1;

  // The ancestors of the node being visited, and for each of them where the walk stands in
  // its children: { node, index, matches, result, at }.
  const ancestors = [];
  const open = [];
  const OPENED = {};

  // The node's exit, and what its parent goes on with.
  const leave = (node, index, matches, result) => {
    if (!exit || !matches) return result;
    const exitResult = asResult(exit(node, ancestors, index));
    if (exitResult[0] === SKIP) {
      throw new Error('visitParents: an exit visitor answered SKIP, which only an enter visitor may');
    }
    return exitResult[0] === EXIT || typeof exitResult[1] === 'number' ? exitResult : result;
  };

  // Enters a node: opens it when its children are to be walked, else leaves it at once.
  const arrive = (node, index) => {
    const matches = !check || is(node, index, ancestors[ancestors.length - 1] || undefined);
    let result = NOTHING;
    if (enter && matches) {
      result = asResult(enter(node, ancestors, index));
      if (result[0] === EXIT) return result;
    }
    if ('children' in node && node.children && result[0] !== SKIP) {
      open.push({ node, index, matches, result, at: backwards ? node.children.length - 1 : 0 });
      ancestors.push(node);
      return OPENED;
    }
    return leave(node, index, matches, result);
  };

  // Where the parent of a node that was left goes on.
  const goOn = (result) => {
    const parent = open[open.length - 1];
    if (parent) parent.at = typeof result[1] === 'number' ? result[1] : parent.at + step;
  };

  if (arrive(tree, undefined) !== OPENED) return;
  while (open.length > 0) {
    const current = open[open.length - 1];
    const { children } = current.node;
    if (current.at > -1 && current.at < children.length) {
      const result = arrive(children[current.at], current.at);
      if (result === OPENED) continue;
      if (result[0] === EXIT) return;
      goOn(result);
      continue;
    }
    open.pop();
    ancestors.pop();
    const result = leave(current.node, current.index, current.matches, current.result);
    if (result[0] === EXIT) return;
    goOn(result);
  }
}
