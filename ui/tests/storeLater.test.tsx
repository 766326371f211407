// A view that follows a store in a transition: it shows every change once the changes are drawn,
// draws nothing for a change that leaves its selection the same, and misses no change made
// before it started listening.
import { act, render } from '@testing-library/react';
import { useLayoutEffect } from 'react';
import { describe, expect, it } from 'vitest';
import { createStore, type StoreApi } from 'zustand/vanilla';
import { shallow } from 'zustand/shallow';
import { useStoreLater } from '../src/shell/stores/useStoreLater';

interface S {
  rows: string[];
  other: number;
}

function setup(changeOnMount?: (store: StoreApi<S>) => void) {
  const store = createStore<S>()(() => ({ rows: ['a'], other: 0 }));
  const seen: string[] = [];
  function View() {
    const { rows } = useStoreLater(store, (s) => ({ rows: s.rows }), shallow);
    seen.push(rows.join(','));
    return <div data-testid="rows">{rows.join(',')}</div>;
  }
  function ChangesFirst() {
    // runs after the view has drawn, before its subscription (an effect) is made
    useLayoutEffect(() => changeOnMount?.(store), []);
    return null;
  }
  const view = render(
    <>
      <View />
      <ChangesFirst />
    </>,
  );
  return { store, seen, view };
}

describe('a view following a store in a transition', () => {
  it('shows each change, and draws nothing for one that leaves its selection the same', async () => {
    const { store, seen, view } = setup();
    expect(view.getByTestId('rows').textContent).toBe('a');
    await act(async () => store.setState({ rows: ['b', 'a'] }));
    expect(view.getByTestId('rows').textContent).toBe('b,a');
    const draws = seen.length;
    await act(async () => store.setState({ other: 1 }));
    expect(seen.length).toBe(draws);
  });

  it('catches a change made between its first draw and its subscription', async () => {
    const { view } = setup((store) => store.setState({ rows: ['early'] }));
    await act(async () => undefined);
    expect(view.getByTestId('rows').textContent).toBe('early');
  });

  it('shows the last of quick changes', async () => {
    const { store, view } = setup();
    await act(async () => {
      for (let i = 0; i < 20; i++) store.setState({ rows: [`r${i}`] });
    });
    expect(view.getByTestId('rows').textContent).toBe('r19');
  });
});
