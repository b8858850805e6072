import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LoadedImagesScope, REMOTE_IMAGE_MAX_BYTES, RemoteImage } from './RemoteImage.jsx';

const SRC = 'https://pictures.example.org/harbour.png';

let fetchMock;
beforeEach(() => {
  fetchMock = vi.fn(async () => new Response(new Uint8Array([137, 80, 78, 71]), { headers: { 'content-type': 'image/png' } }));
  vi.stubGlobal('fetch', fetchMock);
  URL.createObjectURL = vi.fn(() => 'blob:picture');
  URL.revokeObjectURL = vi.fn();
});
afterEach(() => {
  delete URL.createObjectURL;
  delete URL.revokeObjectURL;
});

describe('a picture from an address', () => {
  it('shows its host and alternative text, and fetches nothing until the click', async () => {
    render(<RemoteImage src={SRC} alt="the harbour at dawn" />);
    const placeholder = screen.getByRole('button', { name: /Image from pictures\.example\.org/ });
    expect(placeholder).toHaveTextContent('the harbour at dawn');
    expect(screen.queryByRole('img')).toBeNull();
    expect(fetchMock).not.toHaveBeenCalled();

    await userEvent.click(placeholder);
    const picture = await screen.findByRole('img', { name: 'the harbour at dawn' });
    expect(picture).toHaveAttribute('src', 'blob:picture');
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(fetchMock.mock.calls[0][0]).toBe(SRC);
    expect(fetchMock.mock.calls[0][1]).toMatchObject({ credentials: 'omit', referrerPolicy: 'no-referrer' });
  });

  it('is drawn again loaded within the same view of a post, and asked for again in the next', async () => {
    const { unmount } = render(
      <LoadedImagesScope>
        <RemoteImage src={SRC} alt="chart" />
      </LoadedImagesScope>,
    );
    await userEvent.click(screen.getByRole('button', { name: /Image from/ }));
    await screen.findByRole('img', { name: 'chart' });
    unmount();
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:picture');

    const scope = render(
      <LoadedImagesScope>
        <RemoteImage src={SRC} alt="chart" />
      </LoadedImagesScope>,
    );
    expect(screen.getByRole('button', { name: /Image from/ })).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: /Image from/ }));
    await screen.findByRole('img', { name: 'chart' });
    // Drawn anew inside the view where it was loaded: no second click.
    scope.rerender(
      <LoadedImagesScope>
        <div>
          <RemoteImage src={SRC} alt="chart" />
        </div>
      </LoadedImagesScope>,
    );
    expect(await screen.findByRole('img', { name: 'chart' })).toHaveAttribute('src', 'blob:picture');
  });

  it.each([
    ['a failed answer', () => new Response('gone', { status: 404 }), 'the server answered 404'],
    ['a declared size above the limit', () => new Response('x', { headers: { 'content-length': String(REMOTE_IMAGE_MAX_BYTES + 1) } }), 'the image is too large'],
    ['more bytes than the limit', () => new Response(new Uint8Array(REMOTE_IMAGE_MAX_BYTES + 1)), 'the image is too large'],
  ])('says why after %s, and tries again on the next click', async (_name, answer, reason) => {
    fetchMock.mockImplementation(async () => answer());
    render(<RemoteImage src={SRC} alt="chart" />);
    await userEvent.click(screen.getByRole('button', { name: /Image from/ }));
    expect(await screen.findByText(`Could not load it: ${reason}`)).toBeInTheDocument();
    expect(URL.createObjectURL).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole('button', { name: /Image from/ }));
    await vi.waitFor(() => expect(fetchMock).toHaveBeenCalledTimes(2));
  });

  it('shows no picture and no placeholder for an emptied source', () => {
    const { container } = render(<RemoteImage src="" alt="pixel" />);
    expect(container.querySelector('img').getAttribute('src')).toBeNull();
    expect(screen.queryByRole('button')).toBeNull();
  });
});
