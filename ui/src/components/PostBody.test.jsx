import { render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { LONGEST_ADDRESS } from './markdownComponents.jsx';
import { PostBody } from './PostBody.jsx';

// The body is drawn after one paint; these cases read the drawn body.
async function renderBody(markdown) {
  const { container } = render(<PostBody markdown={markdown} />);
  await waitFor(() => expect(screen.queryByText('opening…')).toBeNull());
  return container;
}

describe('the Markdown policy of post bodies', () => {
  it('shows raw HTML as its literal text', async () => {
    const body = await renderBody('Some <b>bold</b> and <script>alert(1)</script> text');
    expect(body.querySelector('b')).toBeNull();
    expect(body.querySelector('script')).toBeNull();
    expect(body.textContent).toContain('<b>bold</b>');
  });

  it.each([
    ['https://example.org/a', 'https://example.org/a'],
    ['MAILTO:ada@example.org', 'MAILTO:ada@example.org'],
    ['xmpp:ada@example.org', 'xmpp:ada@example.org'],
    ['/relative/path', '/relative/path'],
    ['#section', '#section'],
    ['?q=a:b', '?q=a:b'],
    ['javascript:alert(1)', ''],
    ['data:text/html,hi', ''],
    ['file:///etc/passwd', ''],
    ['tel:123', ''],
  ])('a link to %s keeps the address %j and opens in a new context', async (address, kept) => {
    await renderBody(`[link](${address})`);
    const link = screen.getByText('link').closest('a');
    expect(link.getAttribute('href')).toBe(kept);
    expect(link).toHaveAttribute('target', '_blank');
    expect(link).toHaveAttribute('rel', 'noopener noreferrer');
  });

  it('draws a link whose address is longer than a web server takes with an empty address, and keeps its text', async () => {
    const address = (length) => `https://example.org/${'a'.repeat(length - 20)}`;
    const body = await renderBody(`[long](${address(LONGEST_ADDRESS + 1)}) [kept](${address(LONGEST_ADDRESS)})`);
    // Drawn in more than one slice.
    expect((await screen.findByText('kept')).closest('a').getAttribute('href')).toBe(address(LONGEST_ADDRESS));
    expect(screen.getByText('long').closest('a').getAttribute('href')).toBe('');
    expect(body.textContent).toBe('long kept');
  });

  it('empties the source of an image with a data address', async () => {
    await renderBody('![pixel](data:image/png;base64,AAAA)');
    expect(screen.getByAltText('pixel').getAttribute('src')).toBeFalsy();
  });

  it('draws code blocks with a language plainly and blocks without one in the inline-code look', async () => {
    const body = await renderBody('```js\nlet a = 1;\n```\n\n```\nplain block\n```\n\nand `inline`');
    const [withLanguage, withoutLanguage, inline] = body.querySelectorAll('code');
    expect(withLanguage.className).toBe('language-js');
    expect(withLanguage.closest('pre')).toHaveClass('overflow-x-auto');
    expect(withoutLanguage).toHaveClass('text-kscyan-400');
    expect(withoutLanguage.closest('pre')).not.toBeNull();
    expect(inline).toHaveClass('text-kscyan-400');
  });

  it('renders the GitHub extensions and drops the alignment of table cells', async () => {
    const body = await renderBody(
      '| a | b |\n|:--|--:|\n| 1 | 2 |\n\n~struck~ and ~~twice~~\n\n- [x] done\n\nhttps://example.org',
    );
    expect(screen.getByRole('table').parentElement).toHaveClass('overflow-x-auto');
    for (const cell of body.querySelectorAll('th, td')) {
      expect(cell.getAttribute('style')).toBeNull();
      expect(cell.getAttribute('align')).toBeNull();
    }
    expect(body.querySelectorAll('del')).toHaveLength(2);
    expect(screen.getByRole('checkbox')).toBeDisabled();
    expect(screen.getByRole('link', { name: 'https://example.org' })).toHaveAttribute('href', 'https://example.org');
  });

  it('draws footnote references as new-context links and leaves ids off the entries', async () => {
    const body = await renderBody('Claim[^1].\n\n[^1]: Source.');
    const reference = screen.getAllByRole('link')[0];
    expect(reference.getAttribute('href')).toMatch(/^#/);
    expect(reference).toHaveAttribute('target', '_blank');
    expect(body.querySelector('li[id]')).toBeNull();
    expect(screen.getByRole('heading', { name: 'Footnotes', level: 2 })).toBeInTheDocument();
  });
});
