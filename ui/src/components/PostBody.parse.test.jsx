import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { FAILING_WORKERS } from '../testing/failingWorkers.js';
import { parseWorkerStub } from '../testing/parseWorkerStub.js';
import { PostBody, MarkdownBody } from './PostBody.jsx';
import { PLAIN_PIECE_LENGTH, PlainBody } from './PostBodyBoundary.jsx';
import { PostView } from './PostView.jsx';
import { SHARED_LENGTH } from './postBodyParts.js';
import { DEADLINE_MS_PER_MIB, PARSE_DEADLINE_MS, startPostBodyParse } from './postBodyParser.js';
import { createPostBodyJob, flattenTree } from './postBodyTree.js';

const post = {
  post_id: 'p'.repeat(32),
  title: 'Engines',
  markdown: 'Body',
  author_pubkey: 'a'.repeat(64),
  author_display_name: 'Ada',
  author_avatar_freenet_key: null,
  is_own: false,
};

async function drawn(element, timeout = 1000) {
  const view = render(element);
  await waitFor(() => expect(screen.queryByText('opening…')).toBeNull(), { timeout });
  return view;
}

// An HTML tree nested deeper than any stack: turning it into elements overflows the stack, as
// a body of many thousand nested quotes does on the page.
function deeperThanTheStack(depth = 5000) {
  let node = { type: 'element', tagName: 'p', properties: {}, children: [{ type: 'text', value: 'deep' }] };
  for (let level = 0; level < depth; level++) node = { type: 'element', tagName: 'blockquote', properties: {}, children: [node] };
  return { type: 'root', children: [node] };
}

// A worker that answers every body with one slice, `tree`.
const oneSlice = (tree) => () => (message) => (message.markdown !== undefined ? { count: 1 } : { slice: 0, nodes: flattenTree(tree) });

describe('a post body read on the parse thread', () => {
  it.each([
    ['a table with alignment markers', '| a | b | c |\n|:--|:-:|--:|\n| 1 | **2** | `3` |\n| x |'],
    ['strikethrough with one and two tildes', '~one~ and ~~two~~ but not ~~~three~~~'],
    ['task items, checked and not', '- [x] done\n- [ ] to do\n  - [X] nested\n\n1. [ ] numbered'],
    ['bare addresses', 'www.example.org, https://example.org/a?b=c. and ada@example.org; not ftp://x'],
    ['raw HTML, inline and as a block', 'Some <b>bold</b> <!-- note --> text\n\n<div class="x">\n*block*\n</div>\n\n<script>alert(1)</script>'],
    [
      'links whose addresses the filter keeps or empties',
      '[a](https://x.org "title") [b](javascript:alert(1)) [c](data:text/html,hi) [d](file:///etc) [e](tel:1)\n' +
        '[f](MAILTO:a@b.org) [g](xmpp:a@b) [h](irc://x) [i](/rel) [j](#frag) [k](?q=a:b) <https://auto.org> <a@b.org>',
    ],
    ['reference links and definitions', '[one][1], [two], ![pic][img]\n\n[1]: /one "One"\n[two]: https://two.org\n[img]: data:image/png;base64,AAAA'],
    ['images with kept and emptied sources', '![alt *text*](https://x.org/a.png "t") ![data](data:image/png;base64,AAAA)'],
    ['footnotes, repeated and unused', 'Claim[^1], again[^1] and[^note].\n\n[^1]: Source **one**.\n[^note]: Two\n    paragraphs.\n\n[^unused]: never cited'],
    ['code, fenced, indented and inline', '```js\nlet a = 1;\n```\n\n~~~\nplain\n~~~\n\n    indented\n\nand `inline` ``with ` tick``'],
    ['headings of every level', '# one\n## two\n### three\n#### four\n##### five\n###### six\n\nSetext\n======\n\nAlso\n----'],
    ['quotes and lists nested', '> quote\n> > deeper\n> - item\n>   1. numbered\n\n3. starts at three\n4. next\n\n* * *\n\n- a\n\n- loose'],
    ['breaks, escapes and character references', 'hard  \nbreak\\\nagain \\*not em\\* &amp; &notin; &#35; &#x1F600; &bogus; &copy'],
    ['emphasis in many forms', '*a* _b_ **c** __d__ ***e*** *a **b** c* **x*y**z* _snake_case_ a*b*c'],
    ['CRLF line ends and a NUL', 'line one\r\nline two\r\n\r\npara\u0000graph'],
    ['an empty body', ''],
    ['white space only', '   \n\t\n'],
  ])('draws %s as the renderer does on the page thread', async (_name, markdown) => {
    const stub = parseWorkerStub();
    vi.stubGlobal('Worker', stub.Worker);
    const { container: viaWorker } = await drawn(<PostBody markdown={markdown} />);
    const { container: onPageThread } = render(<MarkdownBody markdown={markdown} />);

    // One slice, in the box that each slice is drawn in.
    expect(viaWorker.children).toHaveLength(1);
    expect(viaWorker.firstElementChild.style.contentVisibility).toBe('auto');
    expect(viaWorker.firstElementChild.innerHTML).toBe(onPageThread.innerHTML);
    expect(stub.started).toHaveLength(1);
    expect(stub.started[0].terminated).toBe(true);
  });

  it('shows "opening…" until the tree arrives, and ends the parse of a post that is left', async () => {
    const stub = parseWorkerStub({ held: true });
    vi.stubGlobal('Worker', stub.Worker);
    const { rerender, unmount } = render(<PostBody markdown="first *post*" />);
    await waitFor(() => expect(stub.started).toHaveLength(1));
    expect(screen.getByText('opening…')).toBeInTheDocument();
    expect(stub.started[0].terminated).toBe(false);

    rerender(<PostBody markdown="second *post*" />);
    await waitFor(() => expect(stub.started).toHaveLength(2));
    expect(stub.started[0].terminated).toBe(true);
    stub.started[1].deliver();
    // Once read, the body is asked for slice by slice.
    await waitFor(() => expect(stub.started[1].messages).toEqual([{ slice: 0 }]));
    expect(screen.getByText('opening…')).toBeInTheDocument();
    stub.started[1].deliver();
    expect(await screen.findByText('second', { exact: false })).toBeInTheDocument();
    expect(stub.started[1].terminated).toBe(true);

    rerender(<PostBody markdown="third" />);
    await waitFor(() => expect(stub.started).toHaveLength(3));
    expect(screen.getByText('opening…')).toBeInTheDocument();
    unmount();
    expect(stub.started[2].terminated).toBe(true);
  });

  it('draws a long body slice by slice, every block in its order, large blocks joined again', { timeout: 60000 }, async () => {
    const stub = parseWorkerStub();
    vi.stubGlobal('Worker', stub.Worker);
    const lines = (count, line) => Array.from({ length: count }, (_, i) => line(i)).join('\n');
    const markdown = [
      lines(200, (i) => `paragraph ${i}\n`),
      lines(600, (i) => `line ${i} of one long paragraph with *some* words`),
      `\`\`\`\n${lines(1000, (i) => `code line ${i}`)}\n\`\`\``,
      `| a | b |\n| - | - |\n${lines(800, (i) => `| ${i} | x |`)}`,
      lines(800, (i) => `- item ${i}`),
      'the end[^1]\n\n[^1]: a note',
    ].join('\n\n');
    const { container: sliced } = await drawn(<PostBody markdown={markdown} />, 20000);
    await waitFor(() => expect(stub.started[0].terminated).toBe(true), { timeout: 20000 });
    const { container: whole } = render(<MarkdownBody markdown={markdown} />);

    expect(stub.started[0].messages).toEqual([]);
    expect(sliced.textContent).toBe(whole.textContent);
    // Every item, row and note in its order (paragraphs and code are cut, so only their text is
    // the same).
    const blocks = (container) => [...container.querySelectorAll('li, tr, h2, sup')].map((block) => block.textContent);
    expect(blocks(sliced).join('\n')).toBe(blocks(whole).join('\n'));
    // The long paragraph and the code block are cut into pieces that join without a gap.
    expect(sliced.querySelectorAll('pre').length).toBeGreaterThan(1);
    expect(sliced.querySelector('pre').parentElement.className).toContain('[&>pre]:mb-0');
    expect(sliced.querySelectorAll('table').length).toBeGreaterThan(1);
  });

  it('ends a parse that never finishes at its deadline and shows the body as its text, saying why', async () => {
    vi.useFakeTimers();
    try {
      const stub = parseWorkerStub({ held: true });
      vi.stubGlobal('Worker', stub.Worker);
      const { container } = render(<PostBody markdown={'a & b\n'.repeat(3)} />);
      await vi.advanceTimersByTimeAsync(PARSE_DEADLINE_MS - 1);
      expect(screen.getByText('opening…')).toBeInTheDocument();
      expect(stub.started[0].terminated).toBe(false);

      await vi.advanceTimersByTimeAsync(1);
      expect(stub.started[0].terminated).toBe(true);
      expect(screen.getByText(/too complex to format/)).toBeInTheDocument();
      expect(container.querySelector('pre').textContent).toBe('a & b\n'.repeat(3));
      // An answer that comes after all is not drawn over it.
      stub.started[0].deliver();
      expect(container.querySelector('p:not(.text-xs)')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it('gives a body longer than a mebibyte more time in proportion, and ends it then', async () => {
    vi.useFakeTimers();
    try {
      const stub = parseWorkerStub({ held: true });
      vi.stubGlobal('Worker', stub.Worker);
      const answers = [];
      startPostBodyParse({ markdown: 'a & b\n'.repeat(2.5 * 1024 * 1024 / 6) }, (answer) => answers.push(answer));
      const deadline = PARSE_DEADLINE_MS + 2 * DEADLINE_MS_PER_MIB;
      await vi.advanceTimersByTimeAsync(deadline - 1);
      expect(answers).toEqual([]);
      expect(stub.started[0].terminated).toBe(false);

      await vi.advanceTimersByTimeAsync(1);
      expect(answers).toEqual([{ tooComplex: true }]);
      expect(stub.started[0].terminated).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it('draws a long body shown as its text a piece per frame, all of it in its order', async () => {
    const markdown = Array.from({ length: 2000 }, (_, i) => `line ${i} & *not formatted*`).join('\n') + 'x'.repeat(3 * PLAIN_PIECE_LENGTH);
    const { container } = render(<PlainBody markdown={markdown} />);
    expect(container.querySelectorAll('pre')).toHaveLength(1);
    await waitFor(() => expect(container.textContent).toBe(markdown), { timeout: 10000 });
    expect(container.querySelectorAll('pre').length).toBeGreaterThan(markdown.length / PLAIN_PIECE_LENGTH);
  });

  it('shows a body that the parse thread could not read as its text', async () => {
    vi.stubGlobal('Worker', parseWorkerStub({ answer: () => () => ({ error: 'Maximum call stack size exceeded' }) }).Worker);
    const { container } = await drawn(<PostBody markdown={'> '.repeat(3) + '*deep*'} />);
    expect(container.querySelector('pre').textContent).toBe('> > > *deep*');
    expect(container.querySelector('em')).toBeNull();
  });

  it('shows a body whose render throws as its text, and the view around it keeps working', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.stubGlobal('Worker', parseWorkerStub({ answer: oneSlice(deeperThanTheStack()) }).Worker);
    const onBack = vi.fn();
    const onViewAuthor = vi.fn();
    const markdown = `${'>'.repeat(20)} deep`;
    const { container, rerender } = await drawn(<PostView post={{ ...post, markdown }} onBack={onBack} onViewAuthor={onViewAuthor} />);

    expect(container.querySelector('article pre').textContent).toBe(markdown);
    expect(screen.getByRole('heading', { level: 2, name: 'Engines' })).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: /Ada/ }));
    expect(onViewAuthor).toHaveBeenCalledWith(post.author_pubkey);
    await userEvent.click(screen.getByRole('button', { name: '← Back to feed' }));
    expect(onBack).toHaveBeenCalled();

    // The next post is drawn as usual.
    vi.stubGlobal('Worker', parseWorkerStub().Worker);
    rerender(<PostView post={{ ...post, post_id: 'q'.repeat(32), markdown: 'next *post*' }} onBack={onBack} />);
    expect(await screen.findByText('post')).toHaveClass('italic');
    expect(container.querySelector('article pre')).toBeNull();
  });

  it.each(FAILING_WORKERS)('shows the body as its text when %s, since a parse on the page thread could not be ended', async (_name, Worker) => {
    vi.stubGlobal('Worker', Worker);
    const { container } = await drawn(<PostBody markdown="still *drawn*" />);
    expect(container.querySelector('pre').textContent).toBe('still *drawn*');
    expect(container.querySelector('em')).toBeNull();
  });

  // About SHARED_LENGTH of paragraphs, then as much of one paragraph of plain lines: read on
  // three threads, the second share starts among the paragraphs and the third inside the long
  // paragraph.
  const sharedBody = () => {
    const lines = (separator) => {
      const all = [];
      for (let i = 0, length = 0; length < SHARED_LENGTH * 0.6; i++, length += all.at(-1).length) all.push(`line ${i} of the post${separator}`);
      return all.join('');
    };
    return `${lines('\n\n')}${lines('\n')}the end`;
  };

  // The slices of a body read by startPostBodyParse on `threads` threads, in their order.
  function slicesRead(markdown, threads) {
    return new Promise((resolve, reject) => {
      let trees;
      let left;
      const job = startPostBodyParse(
        { markdown },
        (answer) => {
          if (answer.count !== undefined) {
            trees = new Array(answer.count);
            left = answer.count;
            for (let index = 0; index < answer.count; index++) job.askSlice(index);
          } else if (answer.tree !== undefined) {
            trees[answer.slice] = answer.tree;
            if (--left === 0) resolve({ trees, job });
          } else reject(new Error(JSON.stringify(answer)));
        },
        undefined,
        threads,
      );
    });
  }
  const textOf = (node) => (node.type === 'text' ? node.value : (node.children ?? []).map(textOf).join(''));

  it('reads a long body on several threads at once, its slices in the order of the body', { timeout: 60000 }, async () => {
    const stub = parseWorkerStub();
    vi.stubGlobal('Worker', stub.Worker);
    const markdown = sharedBody();
    const { trees: shared, job } = await slicesRead(markdown, 3);
    expect(stub.started).toHaveLength(3);
    job.stop();
    expect(stub.started.every((worker) => worker.terminated)).toBe(true);
    const { trees: whole } = await slicesRead(markdown, 1);

    const text = (trees) => trees.map(textOf).join('').replaceAll('\n', '');
    expect(text(shared) === text(whole)).toBe(true);
    const paragraphs = (trees) => trees.flatMap((tree) => tree.children).filter((node) => node.tagName === 'p').map(textOf);
    expect(paragraphs(shared).slice(0, 100)).toEqual(paragraphs(whole).slice(0, 100));
    // The share that ends inside the long paragraph joins the share after it without a gap.
    const joins = shared.flatMap((tree) => tree.children).filter((node) => node.properties?.className?.includes('[&>p]:mb-0'));
    expect(joins.length).toBeGreaterThan(0);
  });

  it('ends every thread of a shared body at the deadline when one of them never finishes', async () => {
    vi.useFakeTimers();
    try {
      let made = 0;
      const stub = parseWorkerStub({ answer: () => (made++ === 0 ? createPostBodyJob() : () => undefined) });
      vi.stubGlobal('Worker', stub.Worker);
      const answers = [];
      startPostBodyParse({ markdown: sharedBody() }, (answer) => answers.push(answer), undefined, 3);
      await vi.advanceTimersByTimeAsync(PARSE_DEADLINE_MS - 1);
      expect(stub.started).toHaveLength(3);
      expect(answers).toEqual([]);

      await vi.advanceTimersByTimeAsync(1);
      expect(answers).toEqual([{ tooComplex: true }]);
      expect(stub.started.every((worker) => worker.terminated)).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});
