// Parts fetched on first use: drawn at once when the module is already here, through Suspense
// when not; a failed fetch is tried again on the next use.
import { render, screen } from '@testing-library/react';
import { Suspense, type ComponentType } from 'react';
import { describe, expect, it } from 'vitest';
import { lazyPart } from '../src/shell/lazyPart';

const Label = ({ text }: { text: string }) => <span>{text}</span>;
const draw = (Part: ComponentType<{ text: string }>) =>
  render(
    <Suspense fallback={<i>waiting</i>}>
      <Part text="the part" />
    </Suspense>,
  );

describe('lazily loaded parts', () => {
  it('a part fetched beforehand shows in the first commit, without the fallback', async () => {
    let fetches = 0;
    const part = lazyPart(async () => {
      fetches++;
      return { default: Label };
    });
    await Promise.all([part.load(), part.load()]);
    draw(part.Part);
    expect(screen.getByText('the part')).toBeInTheDocument();
    expect(screen.queryByText('waiting')).toBeNull();
    expect(fetches).toBe(1);
  });

  it('a part not fetched yet shows the fallback, then the part', async () => {
    const part = lazyPart(async () => ({ default: Label }));
    draw(part.Part);
    expect(screen.getByText('waiting')).toBeInTheDocument();
    expect(await screen.findByText('the part')).toBeInTheDocument();
  });

  it('a failed fetch is made again on the next load', async () => {
    let fetches = 0;
    const part = lazyPart(async () => {
      if (++fetches === 1) throw new Error('offline');
      return { default: Label };
    });
    await expect(part.load()).rejects.toThrow('offline');
    await part.load();
    draw(part.Part);
    expect(screen.getByText('the part')).toBeInTheDocument();
    expect(fetches).toBe(2);
  });
});
