/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

export default defineConfig({
  base: '/',
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // The page is embedded in the program; keep file names stable enough to diff but hashed for caching.
    chunkSizeWarningLimit: 1500,
    modulePreload: { polyfill: false },
    // bench/ui/size.mjs reads which chunks the first screen loads
    manifest: true,
    rolldownOptions: {
      treeshake: {
        // The toolkit's helper packages declare no `sideEffects`, so a Button would carry the
        // whole form library (its form context imports one provider from the package's index).
        // Their modules only define components and functions: unused ones are left out.
        moduleSideEffects: [{ test: /node_modules[\\/]@rc-component[\\/]/, sideEffects: false }],
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.ts', 'tests/**/*.test.tsx'],
    setupFiles: ['tests/setup.ts'],
    testTimeout: 15000,
  },
});
